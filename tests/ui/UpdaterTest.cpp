/*
 * Tests Updater and CheckForUpdatesCommand. startFlag reads QBXUpdatePublicKey from an info JSON
 * file, and the controller starts its updater only for a non-empty string. The command starts
 * disabled and is enabled once the controller allows a check; triggering it opens the controller's
 * dialog and disables the command until the dialog closes. An injected UpdateSource lets
 * AnsweringCheck deliver a fixed finding after a timer, moving the dialog from "Checking" to the
 * finding's text, while Watched shows that closing the dialog destroys a pending check.
 */
#include "ui/Updater.hpp"

#include "support/TemporaryHome.hpp"
#include "system/host/BundleInfo.hpp"
#include "system/host/Locations.hpp"
#include "ui/CheckForUpdatesCommand.hpp"
#include "ui/UpdateCheck.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace quibex {
namespace {

TEST(Updater, StartsTheUpdaterOnlyWithANonEmptyPublicKeyText) {
    testing::TemporaryHome home;
    // A null content removes the file; each call checks both startFlag and a freshly built Updater
    // for the same file.
    auto check = [&](const char* content, bool expected) {
        auto file = home.path() / "Info.json";
        if (content)
            testing::writeFile(file, content);
        else
            std::filesystem::remove(file);
        EXPECT_EQ(Updater::startFlag(file), expected) << (content ? content : "(no file)");
        Updater updater(file);
        EXPECT_EQ(updater.controller().startedUpdater(), expected) << (content ? content : "(no file)");
    };
    // A missing file, an empty object, an empty string, a number, a null and invalid JSON all give
    // false; only a non-empty string gives true.
    check(nullptr, false);
    check("{}", false);
    check(R"({"QBXUpdatePublicKey": ""})", false);
    check(R"({"QBXUpdatePublicKey": 42})", false);
    check(R"({"QBXUpdatePublicKey": null})", false);
    check("not json", false);
    check(R"({"QBXUpdatePublicKey": "pfC3WV4aXrZkJ0SmtpDcyV0hUfWB9C7R"})", true);
    EXPECT_FALSE(Updater::startFlag({}));
}

TEST(Updater, ReadsTheBundlesInformationFile) {
    testing::TemporaryHome home;
    auto bundle = home.path() / "Quibex Helper.app";
    testing::writeFile(bundle / "Contents" / "Info.json", R"({"QBXUpdatePublicKey": "key"})");
    // The environment variable points Locations at the fake bundle, and BundleInfo::file must
    // resolve to Contents/Info.json inside it.
    home.setEnvironment("QUIBEX_HELPER_BUNDLE", bundle.string());
    const std::filesystem::path infoFile = BundleInfo::file(Locations::fromEnvironment().bundleDir);
    EXPECT_EQ(infoFile, bundle / "Contents" / "Info.json");
    Updater updater(infoFile);
    EXPECT_TRUE(updater.controller().startedUpdater());
}

TEST(Updater, CommandIsDisabledUntilTheControllerSaysACheckCanStart) {
    // Runs with and without a key: in both cases the command becomes enabled, so enabling does not
    // depend on the key.
    for (bool start : {false, true}) {
        testing::TemporaryHome home;
        auto file = home.path() / "Info.json";
        testing::writeFile(file, start ? R"({"QBXUpdatePublicKey": "key"})" : "{}");
        Updater updater(file);
        CheckForUpdatesCommand command(updater);
        EXPECT_EQ(command.text().toStdString(), "Check for &Updates\u2026");
        // Right after construction nothing can check yet; the permission arrives only after the
        // event loop runs.
        EXPECT_FALSE(updater.canCheckForUpdates());
        EXPECT_FALSE(command.isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); })) << "start " << start;
        EXPECT_TRUE(updater.canCheckForUpdates());
    }
}

// Without a package system (the simulated Mac) there is nothing to ask: the dialog says no check was
// made, never that the helper is up to date.
TEST(Updater, UserCheckShowsTheControllersDialogAndBlocksASecondCheck) {
    // An empty path and no update source: there is nothing to ask.
    Updater updater(std::filesystem::path{});
    CheckForUpdatesCommand command(updater);
    ASSERT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));

    command.trigger();
    // The dialog exists as soon as trigger returns, without waiting on the event loop.
    QMessageBox* dialog = updater.controller().dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->text().toStdString(), "Quibex Helper couldn\u2019t check for updates.");
    EXPECT_EQ(dialog->informativeText().toStdString(),
              std::string("This copy has no update feed to ask, so no check was made. Quibex Helper ") +
                  QUIBEX_VERSION + " is installed.");
    EXPECT_EQ(std::string::npos, dialog->text().toLower().toStdString().find("up to date"));
    // The command is disabled while the dialog is open, so a second check cannot start.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !command.isEnabled(); }));

    dialog->accept();
    EXPECT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));
}

// --- What a check found --------------------------------------------------------------------------

// A check that answers after a turn of the event loop, as the package system's does.
class AnsweringCheck : public UpdateCheck {
public:
    // The timer is tied to m_context, so if the check is destroyed within the 10 ms, Qt drops the
    // callback and finished is never called.
    AnsweringCheck(UpdateFinding finding, std::function<void(const UpdateFinding&)> finished) {
        QTimer::singleShot(10, &m_context, [finding, finished] { finished(finding); });
    }

private:
    QObject m_context;
};

// Each trigger gets a new AnsweringCheck carrying the same finding for the package quibex-helper.
UpdateSource answering(const UpdateFinding& finding) {
    UpdateSource source;
    source.packageName = QStringLiteral("quibex-helper");
    source.start = [finding](std::function<void(const UpdateFinding&)> finished) {
        return std::make_unique<AnsweringCheck>(finding, std::move(finished));
    };
    return source;
}

// One finding, with the main text and the informative text the dialog must show for it.
struct FindingCase {
    const char* name;
    UpdateFinding finding;
    std::string text;
    std::string informative;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const FindingCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdaterFindingTest : public ::testing::TestWithParam<FindingCase> {};

TEST_P(UpdaterFindingTest, ShowsWhatThePackageSystemFound) {
    Updater updater(std::filesystem::path{}, answering(GetParam().finding));
    CheckForUpdatesCommand command(updater);
    ASSERT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));
    command.trigger();
    // QPointer becomes null if the dialog is deleted, so later uses cannot touch a destroyed box.
    QPointer<QMessageBox> dialog = updater.controller().dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ("Checking for updates\u2026", dialog->text().toStdString());
    EXPECT_EQ("Asking the package system about quibex-helper.", dialog->informativeText().toStdString());
    // Waits up to 10 s for the answer to replace the "Checking" text.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog->text() != QStringLiteral("Checking for updates\u2026"); }, 10000));
    EXPECT_EQ(GetParam().text, dialog->text().toStdString());
    // What the package system says is shown as text, never read as markup.
    EXPECT_EQ(dialog->textFormat(), Qt::PlainText);
    auto* informative = dialog->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(GetParam().informative, dialog->informativeText().toStdString());
    // Only an unknown finding is a warning; a newer or newest finding is information.
    EXPECT_EQ(GetParam().finding.kind == UpdateFinding::Kind::unknown ? QMessageBox::Warning
                                                                      : QMessageBox::Information,
              dialog->icon());
    dialog->accept();
    EXPECT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));
}

using Kind = UpdateFinding::Kind;

// The last field selects the advice: true names only the software updater, false adds the apt
// commands. Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Findings, UpdaterFindingTest,
    ::testing::Values(
        FindingCase{"ANewerVersionFromApt",
                    {Kind::newerAvailable, "1.0.0", "1.2.0", {}, false},
                    "Quibex Helper 1.2.0 is available.",
                    "You have 1.0.0. Update it with your system\u2019s software updater, or in a terminal: "
                    "sudo apt install --only-upgrade quibex-helper"},
        FindingCase{"ANewerVersionFromPackageKit",
                    {Kind::newerAvailable, "1.0.0", "1.2.0", {}, true},
                    "Quibex Helper 1.2.0 is available.",
                    "You have 1.0.0. Update it with your system\u2019s software updater."},
        FindingCase{"TheNewestFromApt",
                    {Kind::newest, "1.0.0", {}, {}, false},
                    "Quibex Helper 1.0.0 is the newest version your package system knows of.",
                    "It knows what its package lists held when they were last refreshed; sudo apt update "
                    "refreshes them."},
        FindingCase{"TheNewestFromPackageKit",
                    {Kind::newest, "1.0.0", {}, {}, true},
                    "Quibex Helper 1.0.0 is the newest version your package system knows of.",
                    "It knows what its package lists held when they were last refreshed; your software "
                    "updater refreshes them."},
        FindingCase{"Unknown",
                    {Kind::unknown, {}, {}, "apt-cache <b>did not</b> answer in time.", false},
                    "Quibex Helper couldn\u2019t check for updates.",
                    "apt-cache <b>did not</b> answer in time."}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

// Closing the dialog before the answer drops the check with it.
TEST(Updater, ClosingTheDialogDropsTheCheck) {
    // Set by Watched's destructor, so it records when the check is destroyed.
    bool dropped = false;
    struct Watched : UpdateCheck {
        explicit Watched(bool& dropped) : m_dropped(dropped) {}
        ~Watched() override { m_dropped = true; }
        bool& m_dropped;
    };
    UpdateSource source;
    source.packageName = QStringLiteral("quibex-helper");
    // This check never calls finished, so only closing the dialog can end it.
    source.start = [&dropped](std::function<void(const UpdateFinding&)>) {
        return std::make_unique<Watched>(dropped);
    };
    Updater updater(std::filesystem::path{}, source);
    CheckForUpdatesCommand command(updater);
    ASSERT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));
    command.trigger();
    QPointer<QMessageBox> dialog = updater.controller().dialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dropped);
    dialog->accept();
    // Both must happen: the check is destroyed and the dialog itself is deleted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dropped && !dialog; }));
}

} // namespace
} // namespace quibex
