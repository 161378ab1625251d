#include "system/CommandLineTool.hpp"

#include "SimulatedMacHome.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;
using CommandLineTool::Status;

class CommandLineToolTest : public ::testing::Test {
protected:
    CommandLineToolTest() { useBundle(mac.path() / "Applications" / "Quibex Helper.app"); }

    // A bundle-shaped folder holding the tool script, and the folder standing for /usr/local/bin.
    void useBundle(const fs::path& bundle, const fs::path& links = {}) {
        bundleDir = bundle;
        tool = bundle / "Contents" / "Resources" / "quibex";
        testing::writeFile(tool, "#!/bin/sh\n");
        linkDir = links.empty() ? mac.path() / "usr local bin" : links;
        fs::create_directories(linkDir);
        locations = mac.locations();
        locations.bundleDir = bundle;
        locations.linkDirectory = linkDir;
    }
    fs::path link() const { return linkDir / "quibex"; }
    std::string target() const { return fs::read_symlink(link()).string(); }

    testing::SimulatedMacHome mac;
    fs::path bundleDir;
    fs::path tool;
    fs::path linkDir;
    Locations locations;
};

TEST_F(CommandLineToolTest, NamesTheLinkAndTheToolInThisBundle) {
    EXPECT_EQ(linkDir / "quibex", CommandLineTool::linkPath(locations));
    EXPECT_EQ(tool, CommandLineTool::toolPath(locations));
    fs::remove(tool);
    EXPECT_EQ(std::nullopt, CommandLineTool::toolPath(locations));
    locations.bundleDir.clear(); // the test program lives in no bundle
    EXPECT_EQ(std::nullopt, CommandLineTool::toolPath(locations));
}

TEST_F(CommandLineToolTest, ReadsTheStatusWithoutFollowingTheLink) {
    const auto check = [&](const Status& expected, const std::function<void()>& make) {
        fs::remove_all(link());
        make();
        EXPECT_EQ(expected, CommandLineTool::status(locations));
    };
    check(Status::notInstalled(), [] {});
    check(Status::conflict(), [&] { testing::writeFile(link(), "#!/bin/sh\n"); });
    check(Status::conflict(), [&] { fs::create_directory(link()); });
    check(Status::installed(), [&] { fs::create_symlink(tool, link()); });
    const std::string old = "/Applications/Old/Quibex Helper.app/Contents/Resources/quibex";
    check(Status::otherCopy(old), [&] { fs::create_symlink(old, link()); }); // dangling, still the helper's
    check(Status::conflict(),
          [&] { fs::create_symlink("/Applications/Other.app/Contents/Resources/quibex", link()); });
    const fs::path relative = fs::relative(tool, linkDir);
    check(Status::otherCopy(relative.string()), [&] { fs::create_symlink(relative, link()); });
    check(Status::conflict(), [&] { fs::create_symlink(mac.path() / "loop", link()); });
}

TEST_F(CommandLineToolTest, InstallsWithOnePlainLinkCommandWhenTheFolderIsWritable) {
    testing::CommandRecorder recorder;
    CommandLineTool::install(locations);
    EXPECT_EQ(Status::installed(), CommandLineTool::status(locations));
    EXPECT_EQ(tool.string(), target());
    EXPECT_EQ((std::vector<std::string>{Shell::quote({"/bin/ln", "-sfn", tool.string(), link().string()})}),
              recorder.lines);
}

TEST_F(CommandLineToolTest, InstallRepairsALinkToAnotherCopyAndRedoesItsOwn) {
    fs::create_symlink("/Applications/Old/Quibex Helper.app/Contents/Resources/quibex", link());
    CommandLineTool::install(locations);
    EXPECT_EQ(Status::installed(), CommandLineTool::status(locations));
    CommandLineTool::install(locations);
    EXPECT_EQ(tool.string(), target());
}

TEST_F(CommandLineToolTest, RefusesToTouchSomethingElseAtTheLinkPath) {
    testing::CommandRecorder recorder;
    testing::writeFile(link(), "someone else's program\n");
    try {
        CommandLineTool::install(locations);
        FAIL() << "install ran";
    } catch (const Shell::Failure& failure) {
        EXPECT_EQ("install exited 0: " + link().string() +
                      " already exists and isn't Quibex's, so it was left alone.",
                  std::string(failure.what()));
    }
    try {
        CommandLineTool::uninstall(locations);
        FAIL() << "uninstall ran";
    } catch (const Shell::Failure& failure) {
        EXPECT_EQ("uninstall exited 0: " + link().string() + " isn't Quibex's, so it was left alone.",
                  std::string(failure.what()));
    }
    EXPECT_EQ("someone else's program\n", testing::readFile(link()));
    EXPECT_TRUE(recorder.lines.empty());
}

TEST_F(CommandLineToolTest, RefusesToInstallWithoutTheTool) {
    testing::CommandRecorder recorder;
    fs::remove(tool);
    try {
        CommandLineTool::install(locations);
        FAIL() << "install ran";
    } catch (const Shell::Failure& failure) {
        EXPECT_STREQ("install exited 0: The tool is missing from this copy of Quibex Helper.",
                     failure.what());
    }
    EXPECT_EQ(Status::notInstalled(), CommandLineTool::status(locations));
    EXPECT_TRUE(recorder.lines.empty());
}

TEST_F(CommandLineToolTest, UninstallRemovesOnlyTheHelpersLink) {
    testing::CommandRecorder recorder;
    CommandLineTool::uninstall(locations);
    EXPECT_TRUE(recorder.lines.empty());
    fs::create_symlink("/Applications/Old/Quibex Helper.app/Contents/Resources/quibex", link());
    CommandLineTool::uninstall(locations);
    EXPECT_EQ(Status::notInstalled(), CommandLineTool::status(locations));
    EXPECT_EQ((std::vector<std::string>{Shell::quote({"/bin/rm", link().string()})}), recorder.lines);
}

TEST_F(CommandLineToolTest, InstallsThroughTheAdministratorIntoAMissingFolder) {
    const fs::path oddBundle = mac.path() / "It's $HOME `id` \"Quibex Helper\"\n.app";
    useBundle(oddBundle, mac.path() / "usr local bin");
    fs::remove_all(linkDir);
    testing::CommandRecorder recorder;
    CommandLineTool::install(locations);
    EXPECT_EQ(Status::installed(), CommandLineTool::status(locations));
    EXPECT_EQ(tool.string(), target());
    EXPECT_EQ((std::vector<std::string>{Shell::quote({"/bin/mkdir", "-p", linkDir.string()}) + " && " +
                                        Shell::quote({"/bin/ln", "-sfn", tool.string(), link().string()}) +
                                        "    (as administrator)"}),
              recorder.lines);
}

TEST_F(CommandLineToolTest, ACancelledPromptLeavesEverythingAsItWas) {
    fs::remove_all(linkDir);
    mac.control({"cancel-next-prompt"});
    EXPECT_THROW(CommandLineTool::install(locations), Shell::Failure);
    EXPECT_FALSE(fs::exists(linkDir));
    EXPECT_EQ(Status::notInstalled(), CommandLineTool::status(locations));
}

TEST_F(CommandLineToolTest, UninstallsThroughTheAdministratorWhenTheFolderIsReadOnly) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "every folder is writable for root";
    fs::create_symlink(tool, link());
    fs::permissions(linkDir, fs::perms::owner_read | fs::perms::owner_exec);
    testing::CommandRecorder recorder;
    // The stand-in administrator is this same user, so the removal itself is refused.
    EXPECT_THROW(CommandLineTool::uninstall(locations), Shell::Failure);
    fs::permissions(linkDir, fs::perms::owner_all);
    EXPECT_EQ(
        (std::vector<std::string>{Shell::quote({"/bin/rm", link().string()}) + "    (as administrator)"}),
        recorder.lines);
}

} // namespace
} // namespace quibex
