#include "ui/Updater.hpp"

#include "support/TemporaryHome.hpp"
#include "system/platform/BundleInfo.hpp"
#include "system/platform/Locations.hpp"
#include "ui/CheckForUpdatesCommand.hpp"
#include "ui/UpdaterPackageCheck.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(Updater, StartsTheUpdaterOnlyWithANonEmptyPublicKeyText) {
    testing::TemporaryHome home;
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
    home.setEnvironment("QUIBEX_HELPER_BUNDLE", bundle.string());
    const std::filesystem::path infoFile = BundleInfo::file(Locations::fromEnvironment().bundleDir);
    EXPECT_EQ(infoFile, bundle / "Contents" / "Info.json");
    Updater updater(infoFile);
    EXPECT_TRUE(updater.controller().startedUpdater());
}

TEST(Updater, CommandIsDisabledUntilTheControllerSaysACheckCanStart) {
    for (bool start : {false, true}) {
        testing::TemporaryHome home;
        auto file = home.path() / "Info.json";
        testing::writeFile(file, start ? R"({"QBXUpdatePublicKey": "key"})" : "{}");
        Updater updater(file);
        CheckForUpdatesCommand command(updater);
        EXPECT_EQ(command.text().toStdString(), "Check for Updates\u2026");
        EXPECT_FALSE(updater.canCheckForUpdates());
        EXPECT_FALSE(command.isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); })) << "start " << start;
        EXPECT_TRUE(updater.canCheckForUpdates());
    }
}

// Without a package system (the simulated Mac) there is nothing to ask: the dialog says no check was
// made, never that the helper is up to date.
TEST(Updater, UserCheckShowsTheControllersDialogAndBlocksASecondCheck) {
    Updater updater(std::filesystem::path{});
    CheckForUpdatesCommand command(updater);
    ASSERT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));

    command.trigger();
    QMessageBox* dialog = updater.controller().dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->text().toStdString(), "Quibex Helper couldn\u2019t check for updates.");
    EXPECT_EQ(dialog->informativeText().toStdString(),
              std::string("This copy has no update feed to ask, so no check was made. Quibex Helper ") +
                  QUIBEX_VERSION + " is installed.");
    EXPECT_EQ(std::string::npos, dialog->text().toLower().toStdString().find("up to date"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !command.isEnabled(); }));

    dialog->accept();
    EXPECT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));
}

// --- The package system of a Linux desktop ----------------------------------------------------------

// A stand-in apt-cache: a script that checks it was asked for the policy of quibex-helper in the C
// locale and answers as apt does.
std::filesystem::path fakeAptCache(const testing::TemporaryHome& home, const std::string& body) {
    const auto script = home.path() / "bin" / "apt-cache";
    testing::writeFile(script,
                       "#!/bin/sh\n"
                       "[ \"$LC_ALL\" = C ] || { echo \"E: not the C locale\" >&2; exit 3; }\n"
                       "[ \"$*\" = \"policy -- quibex-helper\" ] || { echo \"E: asked $*\" >&2; exit 4; }\n" +
                           body);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

std::string policy(const std::string& installed, const std::string& candidate) {
    return "cat <<'EOF'\nquibex-helper:\n  Installed: " + installed + "\n  Candidate: " + candidate +
           "\n  Version table:\n     " + candidate +
           " 500\n        500 https://deb.quibex.app stable/main amd64 "
           "Packages\n *** " +
           installed + " 100\n        100 /var/lib/dpkg/status\nEOF\n";
}

struct PackageCase {
    const char* name;
    std::string aptCacheBody; // empty: no apt-cache on this system
    UpdateFinding::Kind kind;
    std::string text;
    std::string informative;
};

void PrintTo(const PackageCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdaterPackageSystemTest : public ::testing::TestWithParam<PackageCase> {};

TEST_P(UpdaterPackageSystemTest, SaysWhatThePackageSystemKnows) {
    testing::TemporaryHome home;
    UpdaterPackageCheck::Options options;
    if (!GetParam().aptCacheBody.empty())
        options.aptCache = QString::fromStdString(fakeAptCache(home, GetParam().aptCacheBody).string());
    options.limit = std::chrono::milliseconds(1500);

    Updater updater(std::filesystem::path{}, options);
    CheckForUpdatesCommand command(updater);
    ASSERT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));
    command.trigger();
    QPointer<QMessageBox> dialog = updater.controller().dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ("Checking for updates\u2026", dialog->text().toStdString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog->text() != QStringLiteral("Checking for updates\u2026"); }, 10000));
    EXPECT_EQ(GetParam().text, dialog->text().toStdString());
    EXPECT_NE(std::string::npos, dialog->informativeText().toStdString().find(GetParam().informative))
        << dialog->informativeText().toStdString();
    EXPECT_EQ(GetParam().kind == UpdateFinding::Kind::unknown ? QMessageBox::Warning
                                                              : QMessageBox::Information,
              dialog->icon());
    dialog->accept();
    EXPECT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UpdaterPackageSystemTest,
    ::testing::Values(
        PackageCase{"ANewerVersion", policy("1.0.0", "1.2.0"), UpdateFinding::Kind::newerAvailable,
                    "Quibex Helper 1.2.0 is available.",
                    "You have 1.0.0. Update it with your system\u2019s software updater, or in a terminal: "
                    "sudo apt install --only-upgrade quibex-helper"},
        PackageCase{"TheSameVersion", policy("1.0.0", "1.0.0"), UpdateFinding::Kind::newest,
                    "Quibex Helper 1.0.0 is the newest version your package system knows of.",
                    "sudo apt update refreshes them."},
        PackageCase{"AnInstalledPackageWithoutCandidate", policy("1.0.0", "(none)"),
                    UpdateFinding::Kind::newest,
                    "Quibex Helper 1.0.0 is the newest version your package system knows of.", ""},
        PackageCase{
            "KnownButNotInstalled", policy("(none)", "1.2.0"), UpdateFinding::Kind::unknown,
            "Quibex Helper couldn\u2019t check for updates.",
            "The quibex-helper package is not installed, so this copy of Quibex Helper did not come from "
            "a package apt can update."},
        PackageCase{"NoSuchPackage", "exit 0\n", UpdateFinding::Kind::unknown,
                    "Quibex Helper couldn\u2019t check for updates.",
                    "apt knows no package named quibex-helper"},
        PackageCase{"AptFails", "echo 'E: Could not open lock file' >&2\nexit 100\n",
                    UpdateFinding::Kind::unknown, "Quibex Helper couldn\u2019t check for updates.",
                    "apt-cache ended with status 100: E: Could not open lock file"},
        PackageCase{"AptHangs", "exec sleep 30\n", UpdateFinding::Kind::unknown,
                    "Quibex Helper couldn\u2019t check for updates.", "apt-cache did not answer in time."},
        PackageCase{"NoAptCache", "", UpdateFinding::Kind::unknown,
                    "Quibex Helper couldn\u2019t check for updates.", "No package system was found to ask"}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

// The block of another package, or of an architecture-qualified name, never stands in for ours.
TEST(Updater, ReadsOnlyThePackagesOwnBlockOfAptsPolicy) {
    const QString output = QStringLiteral("quibex-helper-extras:\n  Installed: 9.0\n  Candidate: 9.1\n"
                                          "quibex-helper:amd64:\n  Installed: 1.0.0\n  Candidate: 1.1.0\n");
    const UpdateFinding finding = readAptPolicy(QStringLiteral("quibex-helper"), output, 0, {});
    EXPECT_EQ(UpdateFinding::Kind::newerAvailable, finding.kind);
    EXPECT_EQ("1.0.0", finding.installed.toStdString());
    EXPECT_EQ("1.1.0", finding.available.toStdString());
}

} // namespace
} // namespace quibex
