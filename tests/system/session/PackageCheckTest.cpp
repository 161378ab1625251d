// The package check against a stand-in apt-cache and a small PackageKit on a private bus.

#include "system/host/session/PackageCheck.hpp"

#include "support/ChildProcess.hpp"
#include "support/TemporaryHome.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace quibex {
namespace {

using namespace std::chrono_literals;

// The check's one finding, running the event loop until it comes (or 20 s pass).
std::optional<PackageFinding> check(PackageCheck::Options options) {
    // The report lands here, and the wait below runs until it is set.
    std::optional<PackageFinding> finding;
    int reports = 0;
    // The returned handle stays alive for the whole wait; ADroppedCheckNeverReports shows that
    // dropping it drops the report too.
    auto running = PackageCheck::start(std::move(options), [&](const PackageFinding& found) {
        finding = found;
        ++reports;
    });
    // A callback made from inside start would already have counted here, so the check must deliver
    // its finding only from the event loop.
    EXPECT_EQ(reports, 0) << "reported from inside start";
    QElapsedTimer timer;
    timer.start();
    // Polls Qt's event loop in slices of at most 50 ms; if nothing comes within 20000 ms an empty
    // optional is returned and expectFinding's ASSERT_TRUE fails.
    while (!finding && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // However the check ends, it reports once.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    // The extra 100 ms of events gives a second report the chance to arrive, and more than one
    // fails here.
    EXPECT_LE(reports, 1);
    return finding;
}

// A stand-in apt-cache: a script that checks it was asked for the policy of quibex-helper in the C
// locale and answers as apt does.
std::filesystem::path fakeAptCache(const testing::TemporaryHome& home, const std::string& body) {
    // The script lives under the temporary home and reaches the check only through
    // options.aptCache.
    const auto script = home.path() / "bin" / "apt-cache";
    // The guard lines exit 3 unless LC_ALL is C and 4 unless the arguments are exactly "policy --
    // quibex-helper", so a wrong call turns into an apt-cache failure the expected findings don't
    // match; the body then runs as the answer.
    testing::writeFile(script,
                       "#!/bin/sh\n"
                       "[ \"$LC_ALL\" = C ] || { echo \"E: not the C locale\" >&2; exit 3; }\n"
                       "[ \"$*\" = \"policy -- quibex-helper\" ] || { echo \"E: asked $*\" >&2; exit 4; }\n" +
                           body);
    // owner_all makes the written script executable by its owner.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// Builds a heredoc with a quoted EOF, so the shell prints the text unexpanded; policy("1.0.0",
// "1.2.0") gives Installed 1.0.0, Candidate 1.2.0, and a version table with 1.2.0 at priority 500
// from the repository and *** 1.0.0 at 100 from the dpkg status.
std::string policy(const std::string& installed, const std::string& candidate) {
    return "cat <<'EOF'\nquibex-helper:\n  Installed: " + installed + "\n  Candidate: " + candidate +
           "\n  Version table:\n     " + candidate +
           " 500\n        500 https://deb.quibex.app stable/main amd64 Packages\n *** " + installed +
           " 100\n        100 /var/lib/dpkg/status\nEOF\n";
}

// What a finding must hold; reason is matched as a substring, not as the whole text.
struct Expected {
    PackageFinding::Kind kind;
    std::string installed;
    std::string available;
    std::string reason; // a part of it
    bool viaPackageKit;
};

void expectFinding(const std::optional<PackageFinding>& finding, const Expected& expected) {
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->kind, expected.kind);
    EXPECT_EQ(finding->installed, expected.installed);
    EXPECT_EQ(finding->available, expected.available);
    // An empty expected reason is found in any text, which is why the next line also demands that
    // an empty expectation meet an empty reason and a non-empty one a non-empty reason.
    EXPECT_NE(finding->reason.find(expected.reason), std::string::npos) << finding->reason;
    EXPECT_EQ(expected.reason.empty(), finding->reason.empty()) << finding->reason;
    EXPECT_EQ(finding->viaPackageKit, expected.viaPackageKit);
}

// An empty aptCacheBody leaves options.aptCache at its default instead of pointing at a script.
struct AptCase {
    const char* name;
    std::string aptCacheBody; // empty: no apt-cache on this system
    Expected expected;
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const AptCase& c, std::ostream* out) {
    *out << c.name;
}

class PackageCheckAptTest : public ::testing::TestWithParam<AptCase> {};

TEST_P(PackageCheckAptTest, SaysWhatAptKnows) {
    testing::TemporaryHome home;
    PackageCheck::Options options;
    // With no body, the NoAptCache case expects the check to say that no package system was found
    // to ask.
    if (!GetParam().aptCacheBody.empty())
        options.aptCache = fakeAptCache(home, GetParam().aptCacheBody);
    // The 1500 ms limit ends the AptHangs case, whose script sleeps 30 s, well inside check's 20 s
    // wait, with "did not answer in time".
    options.limit = 1500ms;
    // Keeps apt-cache the only source, so these cases never reach PackageKit.
    options.askPackageKit = false;
    expectFinding(check(options), GetParam().expected);
}

using Kind = PackageFinding::Kind;

// An installed package whose candidate is "(none)" still counts as newest; an installed "(none)"
// is unknown whatever the candidate; an empty answer with status 0 means no such package; a
// failing status is reported with apt's error text. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Answers, PackageCheckAptTest,
    ::testing::Values(
        AptCase{
            "ANewerVersion", policy("1.0.0", "1.2.0"), {Kind::newerAvailable, "1.0.0", "1.2.0", "", false}},
        AptCase{"TheSameVersion", policy("1.0.0", "1.0.0"), {Kind::newest, "1.0.0", "", "", false}},
        AptCase{"AnInstalledPackageWithoutCandidate",
                policy("1.0.0", "(none)"),
                {Kind::newest, "1.0.0", "", "", false}},
        AptCase{
            "KnownButNotInstalled",
            policy("(none)", "1.2.0"),
            {Kind::unknown, "", "",
             "The quibex-helper package is not installed, so this copy of Quibex Helper did not come from "
             "a package apt can update.",
             false}},
        AptCase{"NoSuchPackage",
                "exit 0\n",
                {Kind::unknown, "", "", "apt knows no package named quibex-helper", false}},
        AptCase{
            "AptFails",
            "echo 'E: Could not open lock file' >&2\nexit 100\n",
            {Kind::unknown, "", "", "apt-cache ended with status 100: E: Could not open lock file", false}},
        AptCase{"AptHangs",
                "exec sleep 30\n",
                {Kind::unknown, "", "", "apt-cache did not answer in time.", false}},
        AptCase{"NoAptCache", "", {Kind::unknown, "", "", "No package system was found to ask", false}}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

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

// One PackageKit case: the fake's mode, whether an apt-cache is offered besides it, and the
// finding.
struct PackageKitCase {
    const char* name;
    const char* mode;
    bool withApt; // a stand-in apt-cache that knows 1.0.0 as the newest
    Expected expected;
};

void PrintTo(const PackageKitCase& c, std::ostream* out) {
    *out << c.name;
}

class PackageCheckPackageKitTest : public ::testing::TestWithParam<PackageKitCase> {};

// Starts a private dbus-daemon and the Python PackageKit on it, then runs the check against that
// bus with the case's apt-cache, if any.
TEST_P(PackageCheckPackageKitTest, AsksPackageKitFirstAndAptWhenItIsNotThere) {
    testing::TemporaryHome home;
    // --print-address=1 writes the bus address to standard output, which the next line reads
    // within 10 s.
    testing::ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                               "--address=unix:path=" + (home.path() / "bus").string()});
    const auto address = bus.readLine(10s);
    ASSERT_TRUE(address) << bus.errorText();
    testing::writeFile(home.path() / "packagekit.py", fakePackageKit);
    testing::ChildProcess service(
        {"/usr/bin/python3", (home.path() / "packagekit.py").string(), *address, GetParam().mode});
    // "ready" is printed only after the fake has claimed its name (or skipped it in mode absent),
    // so the check never starts before the service is there.
    ASSERT_TRUE(service.readLineContaining("ready", 20s)) << service.errorText();

    PackageCheck::Options options;
    // Points the check at the private bus instead of the session's own.
    options.packageKitBus = *address;
    if (GetParam().withApt)
        options.aptCache = fakeAptCache(home, policy("1.0.0", "1.0.0"));
    // 15 s leaves room for the daemon and the Python service to answer, inside check's 20 s wait.
    options.limit = 15s;
    expectFinding(check(options), GetParam().expected);
    // In mode absent nothing answers Resolve; otherwise the check must have asked Resolve with
    // bitfield 4 and quibex-helper alone, the only question the fake answers with an installed
    // package.
    if (std::string(GetParam().mode) != "absent") {
        // Printed before the answer, but read from the pipe on a thread of its own.
        EXPECT_TRUE(service.waitForLine(
            [](const std::string& line) { return line == "Resolve 4 quibex-helper"; }, 5s))
            << service.transcript();
    }
}

// While PackageKit answers, the finding is marked viaPackageKit; if it fails or is absent and apt
// answers, the finding is apt's with viaPackageKit false; if it fails with no apt, its error
// details become the reason. The quibex-helper-extras 9.0 update the fake always lists must not be
// taken for 1.2.0.
INSTANTIATE_TEST_SUITE_P(
    Answers, PackageCheckPackageKitTest,
    ::testing::Values(
        PackageKitCase{"ANewerVersion", "newer", false, {Kind::newerAvailable, "1.0.0", "1.2.0", "", true}},
        PackageKitCase{"TheSameVersion", "same", false, {Kind::newest, "1.0.0", "", "", true}},
        PackageKitCase{"NotInstalled",
                       "not-installed",
                       false,
                       {Kind::unknown, "", "", "PackageKit knows no installed quibex-helper package", true}},
        PackageKitCase{
            "PackageKitFailsAndNoApt",
            "error",
            false,
            {Kind::unknown, "", "", "PackageKit could not answer: the package lists are locked", true}},
        PackageKitCase{"PackageKitFailsAptAnswers", "error", true, {Kind::newest, "1.0.0", "", "", false}},
        PackageKitCase{"NoPackageKitAptAnswers", "absent", true, {Kind::newest, "1.0.0", "", "", false}},
        PackageKitCase{"NeitherIsThere",
                       "absent",
                       false,
                       {Kind::unknown, "", "", "neither PackageKit nor apt-cache is here", false}}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

// Dropping a check before it answers drops its report too.
TEST(PackageCheck, ADroppedCheckNeverReports) {
    // The apt-cache script answers at once, so a check that survived the reset would report within
    // the second of events below.
    testing::TemporaryHome home;
    PackageCheck::Options options;
    options.askPackageKit = false;
    options.aptCache = fakeAptCache(home, policy("1.0.0", "1.2.0"));
    bool reported = false;
    auto running = PackageCheck::start(options, [&](const PackageFinding&) { reported = true; });
    // Drops the check right after start, before any event has been processed.
    running.reset();
    QElapsedTimer timer;
    timer.start();
    // A full second of events without a report, unlike check, which stops at the first one.
    while (timer.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(reported);
}

} // namespace
} // namespace quibex
