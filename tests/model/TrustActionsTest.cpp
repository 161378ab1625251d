/*
 * Tests how the model handles certificate messages and the trust and untrust actions. Certificates
 * arrive through the pairing handler, which saves them to locations.certificateFile and logs a
 * note. A repeated identical certificate must be neither rewritten nor noted again, unless its
 * file has disappeared in between. TrustActionsTest checks the keychain-style entries, their
 * commands and cautions, keychainTrusted, and the detail of the peer's last report.
 * DesktopTrustActionsTest builds a fake home with a user NSS database and a Firefox profile, then
 * checks the result with the real certutil tool.
 */
#include "model/TrustActions.hpp"

#include "InProcessPeer.hpp"
#include "ModelHarness.hpp"
#include "support/ChildProcess.hpp"
#include "system/desktop/DesktopCertificateTrust.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

using State = ActivityLog::Entry::State;

const std::string received = "Received Quibex's certificate";
const std::string trusting = "Trusting Quibex's certificate in your login keychain";
const std::string removingTrust = "Removing Quibex's certificate from your login keychain";
// The single command line the trust entry records. A failed trust must still show exactly this
// line.
const std::string trustLine = "SecTrustSettingsSetTrustSettings \u201CQuibex Root CA\u201D (user domain)";
const std::string untrustLine =
    "SecTrustSettingsRemoveTrustSettings \u201CQuibex Root CA\u201D, then delete it from the keychain";

// Returns the file's inode number, or 0 when stat fails. The tests take an unchanged inode as the
// sign that the file was not written again.
ino_t inodeOf(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

class TrustActionsTest : public ModelHarness {
protected:
    void SetUp() override { createConnectedModel(peer); }

    // Awaits the pairing handler, so the message's effects are complete before the test inspects
    // the model.
    void sendCertificate(const std::string& pem) {
        await(model->pairing().handle(InterceptorMessage::Certificate{pem}));
    }

    // Returns the detail of the last item in the peer's last report, or nullopt when that report
    // has no items.
    std::optional<std::string> systemDetailOfLastReport() {
        auto report = lastReport(peer);
        return report.empty() ? std::nullopt : report.back().detail;
    }

    InProcessPeer peer;
};

TEST_F(TrustActionsTest, TheSameCertificateTwiceIsWrittenAndNotedOnce) {
    sendCertificate(certificatePem());
    const fs::path file = locations.certificateFile;
    ASSERT_EQ(readFile(file), certificatePem());
    const ino_t written = inodeOf(file);
    const auto& note = entryTitled(received);
    EXPECT_EQ(note.detail, "Saved to " + file.string() + ". Nothing trusts it until a step below says so.");
    EXPECT_EQ(note.state, State::note());

    // Clearing certificatePath first shows that the repeated message sets the path again, even
    // though it writes nothing and adds no note.
    model->certificatePath.set(std::nullopt);
    sendCertificate(certificatePem());

    EXPECT_EQ(countTitles(received), 1u);
    EXPECT_EQ(inodeOf(file), written) << "an identical certificate is not written again";
    EXPECT_EQ(model->certificatePath.get(), file.string());
    EXPECT_FALSE(model->keychainTrusted.get());
}

TEST_F(TrustActionsTest, ACertificateFileRemovedBetweenTwoIdenticalMessagesIsWrittenAgain) {
    sendCertificate(certificatePem());
    // Deleting the file makes the identical second message count as new, so a second note appears
    // and the file is written again.
    fs::remove(locations.certificateFile);
    sendCertificate(certificatePem());
    EXPECT_EQ(countTitles(received), 2u);
    EXPECT_EQ(readFile(locations.certificateFile), certificatePem());
}

TEST_F(TrustActionsTest, ANewCertificateForgetsTheInstallsAndRoutingPutsItOnEverySimulatorAgain) {
    // Sends a configuration before the certificate, so a simulator pass has something to install
    // on.
    await(model->pairing().handle(InterceptorMessage::Configuration{
        InterceptorConfiguration{true, "127.0.0.1", 8888, "http://127.0.0.1:8888/a.pac", {"a.test"}}}));
    sendCertificate(certificatePem());
    // The refresh puts the certificate on the one simulator. The assert fixes that count before a
    // different certificate arrives.
    await(model->simulatorWatch().refresh());
    ASSERT_EQ(model->installedOn->size(), 1u);
    int installedOnChanges = 0;
    // Counts every change to installedOn for as long as watch stays alive.
    Subscription watch = model->installedOn.subscribe([&] { ++installedOnChanges; });

    std::string other = certificatePem();
    // Inserting a newline changes the text, so the model treats it as a different certificate.
    other.insert(other.find("-----END"), "\n");
    sendCertificate(other);

    // At least two changes are expected: the list is cleared for the new certificate, then
    // refilled by the install pass.
    EXPECT_GE(installedOnChanges, 2) << "emptied, then filled by the pass";
    EXPECT_EQ(countTitles(received), 2u);
    EXPECT_EQ(countTitles("Installing Quibex's certificate on iPhone 15"), 2u);
    EXPECT_EQ(model->installedOn->size(), 1u);
}

// Compares whole activity entries to prove that neither action logged anything without a
// certificate.
TEST_F(TrustActionsTest, TrustActionsBeforeAnyCertificateDoNothingAtAll) {
    const auto before = model->activity.entries();
    await(model->trust().trust());
    await(model->trust().untrust());
    EXPECT_EQ(model->activity.entries(), before);
    EXPECT_FALSE(model->keychainTrusted.get());
    // Gives any delayed work time to send a report before the test checks that none arrived.
    runFor(std::chrono::milliseconds(50));
    waitForDelivery(peer);
    EXPECT_TRUE(peer.targetReports().empty());
}

TEST_F(TrustActionsTest, TrustingAndRemovingTrustShowInTheKeychainStateAndTheNextReport) {
    sendCertificate(certificatePem());

    await(model->trust().trust());
    const auto& trust = entryTitled(trusting);
    EXPECT_EQ(trust.state, State::done()) << trust.state.message;
    EXPECT_EQ(trust.commands, std::vector<std::string>{trustLine});
    EXPECT_EQ(trust.cautions,
              (std::vector<Caution>{Caution::macSetting, Caution::password, Caution::persists}));
    EXPECT_EQ(trust.detail,
              "Adds \u201CQuibex Root CA\u201D to your login keychain and marks it trusted, so Mac apps "
              "accept Quibex's mocked HTTPS responses. macOS asks for your password.");
    EXPECT_TRUE(model->keychainTrusted.get());
    // The trust result must show up in the detail of the next report sent to the peer.
    EXPECT_EQ(systemDetailOfLastReport(), "Mac apps trust Quibex's certificate");

    await(model->trust().untrust());
    const auto& untrust = entryTitled(removingTrust);
    EXPECT_EQ(untrust.state, State::done()) << untrust.state.message;
    EXPECT_EQ(untrust.commands, std::vector<std::string>{untrustLine});
    EXPECT_EQ(untrust.cautions, (std::vector<Caution>{Caution::macSetting, Caution::password}));
    EXPECT_FALSE(model->keychainTrusted.get());
    EXPECT_EQ(systemDetailOfLastReport(), "Mac apps don't trust Quibex's certificate yet");
}

TEST_F(TrustActionsTest, AFailedTrustKeepsItsOneLineAndLeavesTheCertificateUntrusted) {
    // A PEM-shaped block that the trust step fails on, used to check failure handling.
    sendCertificate("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
    await(model->trust().trust());
    const auto& trust = entryTitled(trusting);
    EXPECT_EQ(trust.state.kind, State::Kind::failed);
    EXPECT_EQ(trust.commands, std::vector<std::string>{trustLine});
    EXPECT_FALSE(model->keychainTrusted.get());
    EXPECT_EQ(model->lastError.get(), trusting + " failed. The activity log has the details.");
}

// The same actions with the Linux desktop's trust: the user's NSS database and a Firefox profile.
class DesktopTrustActionsTest : public ModelHarness {
protected:
    // The fake home must exist before certificateTrust is set, and certificateTrust must be set
    // before createConnectedModel, so the model is built with this trust. profiles.ini names a
    // profile with a relative path, which resolves to the t1.test folder.
    void SetUp() override {
        userDatabase = home.path() / ".pki" / "nssdb";
        const fs::path firefox = home.path() / ".mozilla" / "firefox";
        profile = firefox / "t1.test";
        fs::create_directories(profile);
        writeFile(firefox / "profiles.ini", "[Profile0]\nName=test\nIsRelative=1\nPath=t1.test\n");
        certificateTrust = browserCertificateTrust(home.path(), home.path() / ".config", userDatabase);
        createConnectedModel(peer);
    }

    void sendCertificate() { await(model->pairing().handle(InterceptorMessage::Certificate{certificatePem()})); }

    // Runs the real certutil through the shell against a sql: database, expects exit status 0, and
    // returns what it printed.
    static std::string certutil(const fs::path& database, const std::string& arguments) {
        const ProgramResult result =
            runProgram({"/bin/sh", "-c", "certutil -d 'sql:" + database.string() + "' " + arguments});
        EXPECT_EQ(0, result.status) << result.output << result.error;
        return result.output;
    }

    InProcessPeer peer;
    fs::path userDatabase;
    fs::path profile;
};

TEST_F(DesktopTrustActionsTest, TrustReachesEveryDatabaseAndAPartlyTrustedStateNamesWhatLacksIt) {
    const std::string firefoxProfile = "Firefox profile \u201Ctest\u201D";
    // Before anything is looked for the row says what the change reaches in general; the profiles are
    // looked for off the main thread, here when the certificate comes.
    EXPECT_EQ("Browser trust", model->trustTexts->rowTitle);
    // Before any certificate arrives, the row detail is generic and names no profile.
    EXPECT_THAT(model->trustTexts->rowDetail, ::testing::Not(::testing::HasSubstr("profile")));
    sendCertificate();
    EXPECT_THAT(model->trustTexts->rowDetail, ::testing::HasSubstr("Firefox (profile \u201Ctest\u201D)"));
    // The commands below embed the saved certificate file, which is read from certificatePath.
    const std::string pem = *model->certificatePath.get();

    await(model->trust().trust());
    const auto& trust = entryTitled("Trusting Quibex's certificate for your browsers");
    EXPECT_EQ(trust.state, State::done()) << trust.state.message;
    EXPECT_EQ(trust.cautions, (std::vector<Caution>{Caution::macSetting, Caution::persists}));
    EXPECT_EQ(
        trust.commands,
        (std::vector<std::string>{
            "certutil -d sql:" + userDatabase.string() + " -A -n 'Quibex Root CA' -t C,, -i '" + pem + "'",
            "certutil -d sql:" + profile.string() + " -A -n 'Quibex Root CA' -t C,, -i '" + pem + "'"}));
    EXPECT_TRUE(model->keychainTrusted.get());
    EXPECT_TRUE(model->trustMissingFrom->empty());
    // The regex matches the nickname followed by padding and the C,, trust flags in certutil's
    // listing.
    EXPECT_THAT(certutil(profile, "-L"), ::testing::ContainsRegex("Quibex Root CA +C,,"));

    // Taken out of the profile behind the helper's back: the next certificate message reads it again.
    certutil(profile, "-D -n 'Quibex Root CA'");
    // The next certificate message reads the databases again. The profile that lost its entry
    // makes the overall state untrusted and is named in trustMissingFrom.
    sendCertificate();
    EXPECT_FALSE(model->keychainTrusted.get());
    EXPECT_EQ(model->trustMissingFrom.get(), std::vector<std::string>{firefoxProfile});

    await(model->trust().untrust());
    const auto& untrust = entryTitled("Removing Quibex's certificate from your browsers");
    EXPECT_EQ(untrust.state, State::done()) << untrust.state.message;
    EXPECT_EQ(untrust.cautions, std::vector<Caution>{Caution::macSetting});
    // Only the user database still holds the certificate, so untrust records just one delete
    // command.
    EXPECT_EQ(untrust.commands, std::vector<std::string>{"certutil -d sql:" + userDatabase.string() +
                                                         " -D -n 'Quibex Root CA'"});
    EXPECT_FALSE(model->keychainTrusted.get());
    EXPECT_TRUE(model->trustMissingFrom->empty());
    EXPECT_THAT(certutil(userDatabase, "-L"), ::testing::Not(::testing::HasSubstr("Quibex Root CA")));
}

} // namespace
} // namespace quibex::testing
