/*
 * Tests classifyLink, which sorts a symlink's target text against this copy's tool path. An exact
 * match counts as installed, and a path with the helper's bundle layout counts as another copy.
 * Anything else is a conflict. The file also tests Status equality and describe.
 */
#include "system/formats/CommandLineToolStatus.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

using CommandLineTool::Status;

TEST(CommandLineToolStatus, ClassifiesALinkByItsTargetText) {
    const std::optional<std::string> tool = "/Applications/Quibex Helper.app/Contents/Resources/quibex";
    const auto check = [&](const Status& expected, const std::string& target,
                           const std::optional<std::string>& toolPath) {
        EXPECT_EQ(expected, CommandLineTool::classifyLink(target, toolPath)) << target;
    };
    check(Status::installed(), *tool, tool);
    const std::string old = "/Applications/Old/Quibex Helper.app/Contents/Resources/quibex";
    check(Status::otherCopy(old), old, tool);
    check(Status::otherCopy(*tool), *tool, std::nullopt); // this copy lost its tool
    // Relative targets are compared as text, not resolved, and the bundle layout alone makes this
    // one another copy.
    check(Status::otherCopy("../../Applications/Quibex Helper.app/Contents/Resources/quibex"),
          "../../Applications/Quibex Helper.app/Contents/Resources/quibex", tool);
    check(Status::conflict(), "/Applications/Other.app/Contents/Resources/quibex", tool);
    // A suffix or a trailing slash breaks the match, so only the exact file name counts.
    check(Status::conflict(), "/Applications/Quibex Helper.app/Contents/Resources/quibex-old", tool);
    check(Status::conflict(), "/Applications/Quibex Helper.app/Contents/Resources/quibex/", tool);
    check(Status::conflict(), "/opt/homebrew/bin/quibex", tool);
    check(Status::conflict(), "", tool);
}

TEST(CommandLineToolStatus, ComparesByCaseAndOtherCopyTarget) {
    EXPECT_EQ(Status::otherCopy("/a"), Status::otherCopy("/a"));
    EXPECT_NE(Status::otherCopy("/a"), Status::otherCopy("/b"));
    EXPECT_NE(Status::installed(), Status::notInstalled());
    // Equality compares the case as well as the path, so a conflict differs from an other-copy
    // status with an empty target.
    EXPECT_NE(Status::conflict(), Status::otherCopy(""));
    EXPECT_EQ("otherCopy(/a)", CommandLineTool::describe(Status::otherCopy("/a")));
    EXPECT_EQ("notInstalled", CommandLineTool::describe(Status::notInstalled()));
}

} // namespace
} // namespace quibex
