#include "ui/Updater.hpp"

#include "support/ChildProcess.hpp"
#include "support/TemporaryHome.hpp"
#include "system/host/BundleInfo.hpp"
#include "system/host/Locations.hpp"
#include "ui/CheckForUpdatesCommand.hpp"
#include "ui/UpdaterPackageCheck.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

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
        EXPECT_EQ(command.text().toStdString(), "Check for &Updates\u2026");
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
    options.askPackageKit = false;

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
    // What the package system says is shown as text, never read as markup.
    EXPECT_EQ(dialog->textFormat(), Qt::PlainText);
    auto* informative = dialog->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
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

// --- PackageKit over D-Bus --------------------------------------------------------------------------

// A small PackageKit on a private bus: Resolve answers with the installed quibex-helper 1.0.0 (unless
// the mode says it is not installed), GetUpdates with 1.2.0 in mode "newer", and mode "error" fails
// every question as PackageKit does (ErrorCode, then Finished with a failure). It prints each question.
const char* const fakePackageKit = R"PY(
import sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
address, mode = sys.argv[1], sys.argv[2]
bus = dbus.bus.BusConnection(address)
TX = "org.freedesktop.PackageKit.Transaction"

class Transaction(dbus.service.Object):
    @dbus.service.signal(TX, signature="uss")
    def Package(self, info, package_id, summary): pass
    @dbus.service.signal(TX, signature="us")
    def ErrorCode(self, code, details): pass
    @dbus.service.signal(TX, signature="uu")
    def Finished(self, exit, runtime): pass

    def fail(self):
        self.ErrorCode(6, "the package lists are locked")
        self.Finished(2, 0)

    @dbus.service.method(TX, in_signature="tas")
    def Resolve(self, bitfield, packages):
        print("Resolve %d %s" % (bitfield, ",".join(packages)), flush=True)
        GLib.idle_add(self.resolved, int(bitfield), list(packages))

    def resolved(self, bitfield, packages):
        if mode == "error":
            self.fail()
            return False
        if mode != "not-installed" and bitfield == 4 and packages == ["quibex-helper"]:
            self.Package(1, "quibex-helper;1.0.0;amd64;installed:debian-stable-main", "Quibex Helper")
        self.Finished(1, 7)
        return False

    @dbus.service.method(TX, in_signature="t")
    def GetUpdates(self, bitfield):
        print("GetUpdates %d" % bitfield, flush=True)
        GLib.idle_add(self.updates)

    def updates(self):
        self.Package(5, "quibex-helper-extras;9.0;all;debian-stable-main", "")
        if mode == "newer":
            self.Package(5, "quibex-helper;1.2.0;amd64;debian-stable-main", "Quibex Helper")
        self.Finished(1, 7)
        return False

class PackageKit(dbus.service.Object):
    created = 0
    @dbus.service.method("org.freedesktop.PackageKit", out_signature="o")
    def CreateTransaction(self):
        PackageKit.created += 1
        path = "/%d_quibex" % PackageKit.created
        Transaction(bus, path)
        return dbus.ObjectPath(path)

if mode != "absent":
    name = dbus.service.BusName("org.freedesktop.PackageKit", bus)
    PackageKit(bus, "/org/freedesktop/PackageKit")
print("ready", flush=True)
GLib.MainLoop().run()
)PY";

struct PackageKitCase {
    const char* name;
    const char* mode;
    bool withApt; // a stand-in apt-cache that knows 1.0.0 as the newest
    UpdateFinding::Kind kind;
    std::string text;
    std::string informative;
};

void PrintTo(const PackageKitCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdaterPackageKitTest : public ::testing::TestWithParam<PackageKitCase> {};

TEST_P(UpdaterPackageKitTest, AsksPackageKitFirstAndAptWhenItIsNotThere) {
    testing::TemporaryHome home;
    testing::ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                               "--address=unix:path=" + (home.path() / "bus").string()});
    const auto address = bus.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(address) << bus.errorText();
    testing::writeFile(home.path() / "packagekit.py", fakePackageKit);
    testing::ChildProcess service(
        {"/usr/bin/python3", (home.path() / "packagekit.py").string(), *address, GetParam().mode});
    ASSERT_TRUE(service.readLineContaining("ready", std::chrono::seconds(20))) << service.errorText();

    UpdaterPackageCheck::Options options;
    options.packageKitBus = QString::fromStdString(*address);
    if (GetParam().withApt)
        options.aptCache = QString::fromStdString(fakeAptCache(home, policy("1.0.0", "1.0.0")).string());
    options.limit = std::chrono::seconds(15);
    UpdaterPackageCheck check(options);
    std::optional<UpdateFinding> finding;
    QObject::connect(&check, &UpdaterPackageCheck::finished,
                     [&](const UpdateFinding& found) { finding = found; });
    check.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finding.has_value(); }, 20000));
    EXPECT_EQ(GetParam().kind, finding->kind);
    EXPECT_EQ(GetParam().text, finding->text().toStdString());
    EXPECT_NE(std::string::npos, finding->informativeText().toStdString().find(GetParam().informative))
        << finding->informativeText().toStdString();
    if (std::string(GetParam().mode) != "absent") {
        EXPECT_TRUE(service.findLine([](const std::string& line) {
            return line == "Resolve 4 quibex-helper";
        })) << service.transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UpdaterPackageKitTest,
    ::testing::Values(
        PackageKitCase{"ANewerVersion", "newer", false, UpdateFinding::Kind::newerAvailable,
                       "Quibex Helper 1.2.0 is available.",
                       "You have 1.0.0. Update it with your system\u2019s software updater."},
        PackageKitCase{"TheSameVersion", "same", false, UpdateFinding::Kind::newest,
                       "Quibex Helper 1.0.0 is the newest version your package system knows of.",
                       "your software updater refreshes them"},
        PackageKitCase{"NotInstalled", "not-installed", false, UpdateFinding::Kind::unknown,
                       "Quibex Helper couldn\u2019t check for updates.",
                       "PackageKit knows no installed quibex-helper package"},
        PackageKitCase{"PackageKitFailsAndNoApt", "error", false, UpdateFinding::Kind::unknown,
                       "Quibex Helper couldn\u2019t check for updates.",
                       "PackageKit could not answer: the package lists are locked"},
        PackageKitCase{"PackageKitFailsAptAnswers", "error", true, UpdateFinding::Kind::newest,
                       "Quibex Helper 1.0.0 is the newest version your package system knows of.",
                       "sudo apt update refreshes them"},
        PackageKitCase{"NoPackageKitAptAnswers", "absent", true, UpdateFinding::Kind::newest,
                       "Quibex Helper 1.0.0 is the newest version your package system knows of.",
                       "sudo apt update refreshes them"},
        PackageKitCase{"NeitherIsThere", "absent", false, UpdateFinding::Kind::unknown,
                       "Quibex Helper couldn\u2019t check for updates.",
                       "neither PackageKit nor apt-cache is here"}),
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
