/*
 * Two CertificateTrust implementations, reached only through the factory functions and held
 * through shared_ptr to the base. MacKeychain announces each change to the command observer and
 * then hands the keychain database and PEM to KeychainTrust. LinuxDesktop forwards every call to a
 * DesktopCertificateTrust that works on the user's NSS databases, and builds its row detail from
 * the Firefox profiles it finds.
 */
#include "system/CertificateTrust.hpp"

#include "system/DesktopCertificateTrust.hpp"
#include "system/KeychainTrust.hpp"
#include "system/Shell.hpp"

namespace fs = std::filesystem;

namespace quibex {
namespace {

class MacKeychain final : public CertificateTrust {
public:
    explicit MacKeychain(fs::path database) : m_database(std::move(database)) {}

    void trust(const fs::path& pem) override {
        // The report comes before the change, so the command observer shows the step even when
        // KeychainTrust then throws.
        Shell::report("SecTrustSettingsSetTrustSettings \u201CQuibex Root CA\u201D (user domain)");
        KeychainTrust::trust(m_database, pem);
    }
    void untrust(const fs::path& pem) override {
        Shell::report(
            "SecTrustSettingsRemoveTrustSettings \u201CQuibex Root CA\u201D, then delete it from the "
            "keychain");
        KeychainTrust::untrust(m_database, pem);
    }
    // The keychain is the Mac's single place, so the state always holds exactly one name, in
    // trusting or in lacking; partly() is therefore never true here.
    CertificateTrustState state(const fs::path& pem) const override {
        CertificateTrustState state;
        (KeychainTrust::isTrusted(m_database, pem) ? state.trusting : state.lacking)
            .push_back("your login keychain");
        return state;
    }
    CertificateTrustTexts texts() const override { return CertificateTrust::macKeychainTexts(); }

private:
    fs::path m_database;
};

class LinuxDesktop final : public CertificateTrust {
public:
    explicit LinuxDesktop(DesktopCertificateTrust trust) : m_trust(std::move(trust)) {}

    void trust(const fs::path& pem) override { m_trust.trust(pem); }
    void untrust(const fs::path& pem) override { m_trust.untrust(pem); }
    CertificateTrustState state(const fs::path& pem) const override {
        // NssDatabaseTrust's lists are moved across unchanged: trusting first, then lacking.
        NssDatabaseTrust::State found = m_trust.state(pem);
        return {std::move(found.trusting), std::move(found.lacking)};
    }
    // rowDetail is rebuilt on every call from reach(), which looks for Firefox profiles, so this
    // call can block; unlike the Mac's words, asksForPassword is false.
    CertificateTrustTexts texts() const override {
        return {
            .rowTitle = "Browser trust",
            .rowDetail = m_trust.reach(),
            .asksForPassword = false,
            .trustTitle = "Trusting Quibex's certificate for your browsers",
            .trustDetail = "Adds \u201CQuibex Root CA\u201D to your NSS certificate database and to each "
                           "Firefox profile's, "
                           "trusted only to identify HTTPS servers, so Chrome, Chromium and Firefox accept "
                           "Quibex's mocked "
                           "HTTPS responses. Each command below makes the same change by hand.",
            .untrustTitle = "Removing Quibex's certificate from your browsers",
        };
    }

private:
    DesktopCertificateTrust m_trust;
};

} // namespace

std::shared_ptr<CertificateTrust> CertificateTrust::macKeychain(fs::path database) {
    return std::make_shared<MacKeychain>(std::move(database));
}

// Static, so the Mac's words are available without a keychain object; MacKeychain::texts returns
// exactly these.
CertificateTrustTexts CertificateTrust::macKeychainTexts() {
    return {
        .rowTitle = "Keychain trust",
        .rowDetail = "Lets Mac apps (Safari, Chrome, curl, your app) accept Quibex's mocked HTTPS responses.",
        .asksForPassword = true,
        .trustTitle = "Trusting Quibex's certificate in your login keychain",
        .trustDetail = "Adds \u201CQuibex Root CA\u201D to your login keychain and marks it trusted, so Mac "
                       "apps accept Quibex's mocked HTTPS responses. macOS asks for your password.",
        .untrustTitle = "Removing Quibex's certificate from your login keychain",
    };
}

// The three paths are stored as given; DesktopCertificateTrust derives the database list from them
// anew on each operation.
std::shared_ptr<CertificateTrust> CertificateTrust::linuxDesktop(fs::path home, fs::path configHome,
                                                                 fs::path userDatabase) {
    return std::make_shared<LinuxDesktop>(
        DesktopCertificateTrust(std::move(home), std::move(configHome), std::move(userDatabase)));
}

} // namespace quibex
