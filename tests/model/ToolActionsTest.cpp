/*
 * Tests the command-line tool actions on a model connected to an in-process peer. Installing must
 * create a symlink in the harness's link directory that points at the script inside the test
 * bundle, and uninstalling must remove it. Each action must leave an activity-log entry with a set
 * title, detail, cautions and state, and the model's commandLineTool status must follow every
 * change. A link that points at another copy is repointed, while a foreign file at the link path
 * fails the install and is left as it was.
 */
#include "model/ToolActions.hpp"

#include "InProcessPeer.hpp"
#include "ModelHarness.hpp"

namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

using State = ActivityLog::Entry::State;
using ToolStatus = CommandLineTool::Status;

class ToolActionsTest : public ModelHarness {
protected:
    // Runs before each test, so every test gets a new model created around this fixture's peer.
    void SetUp() override { createConnectedModel(peer); }

    InProcessPeer peer;
};

TEST_F(ToolActionsTest, InstallingAndRemovingTheToolChangesTheLinkAndItsStatus) {
    const fs::path link = linkDirectory / "quibex";
    // ASSERT stops the test at once if the link directory already reports a tool, because then the
    // install checks below would prove nothing.
    ASSERT_EQ(model->commandLineTool.get(), ToolStatus::notInstalled());

    await(model->tool().install());
    // entryTitled is given only the start of the title. The next line checks the full title, which
    // has the link directory appended.
    const auto& install = entryTitled("Installing the quibex command in ");
    EXPECT_EQ(install.title, "Installing the quibex command in " + linkDirectory.string());
    EXPECT_EQ(install.detail,
              "Links " + link.string() +
                  " to the script inside Quibex Helper. It only changes the programs you start with "
                  "it, like quibex -- npm run dev.");
    EXPECT_EQ(install.cautions,
              (std::vector<Caution>{Caution::writesFile, Caution::persists, Caution::password}));
    // Streaming the state's message makes a failed check show why the action failed.
    EXPECT_EQ(install.state, State::done()) << install.state.message;
    EXPECT_EQ(fs::read_symlink(link), fs::path(QUIBEX_TEST_BUNDLE_DIR) / "Contents" / "Resources" / "quibex");
    EXPECT_EQ(model->commandLineTool.get(), ToolStatus::installed());

    await(model->tool().uninstall());
    const auto& remove = entryTitled("Removing the quibex command from ");
    EXPECT_EQ(remove.title, "Removing the quibex command from " + linkDirectory.string());
    EXPECT_EQ(remove.state, State::done()) << remove.state.message;
    EXPECT_EQ(remove.cautions, std::vector<Caution>{Caution::writesFile});
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(model->commandLineTool.get(), ToolStatus::notInstalled());
    // Waits for anything the model sent to reach the peer first, so an empty report list means
    // nothing was sent rather than nothing has arrived yet.
    waitForDelivery(peer);
    EXPECT_TRUE(peer.targetReports().empty()) << "the tool actions report no targets";
}

TEST_F(ToolActionsTest, RepairPointsALinkToAnotherCopyAtThisOne) {
    const fs::path link = linkDirectory / "quibex";
    fs::create_symlink("/Applications/Quibex Helper.app/Contents/Resources/quibex", link);
    // The link was made behind the model's back, so its status is recomputed from locations by
    // hand. The assert confirms the model sees otherCopy before install repairs it.
    model->commandLineTool.set(CommandLineTool::status(locations));
    ASSERT_EQ(model->commandLineTool->kind(), ToolStatus::Case::otherCopy);

    await(model->tool().install());
    EXPECT_EQ(entryTitled("Installing the quibex command in ").state, State::done());
    EXPECT_EQ(model->commandLineTool.get(), ToolStatus::installed());
}

TEST_F(ToolActionsTest, SomethingElseAtTheLinkPathFailsTheInstallAndStaysUntouched) {
    const fs::path link = linkDirectory / "quibex";
    // Puts a regular file, not a symlink, where the link would go.
    writeFile(link, "#!/bin/sh\necho mine\n");

    await(model->tool().install());
    EXPECT_EQ(entryTitled("Installing the quibex command in ").state.kind, State::Kind::failed);
    EXPECT_EQ(model->lastError.get(), "Installing the quibex command in " + linkDirectory.string() +
                                          " failed. The activity log has the details.");
    EXPECT_EQ(model->commandLineTool.get(), ToolStatus::conflict());
    // Comparing the content proves that the failed install did not overwrite the file.
    EXPECT_EQ(readFile(link), "#!/bin/sh\necho mine\n");
}

} // namespace
} // namespace quibex::testing
