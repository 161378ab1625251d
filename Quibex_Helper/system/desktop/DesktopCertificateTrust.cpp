/*
 * Links the browsers' certificate trust to the rest of the helper. DesktopCertificateTrust applies
 * trust, untrust and state to the NSS databases that NssDatabaseTrust::desktopDatabases lists. It
 * looks them up again on every call. BrowserTrust wraps it as a CertificateTrust, and
 * browserCertificateTrust hands that out. The row wording comes from reach(), which reads Firefox
 * profiles on disk, or from reachBeforeLooking(), which touches nothing and can be shown first.
 */
#include "system/desktop/DesktopCertificateTrust.hpp"

#include "system/desktop/FirefoxProfiles.hpp"

namespace fs = std::filesystem;

namespace quibex {
namespace {

// Appended to both reach() and reachBeforeLooking(), so the row ends the same way whether or not
// profiles were looked for.
constexpr const char* commandLineReach = " Command-line programs get it through the quibex command.";

// Forwards each CertificateTrust call to the wrapped DesktopCertificateTrust and adds the fixed
// wording around its reach text.
class BrowserTrust final : public CertificateTrust {
public:
    explicit BrowserTrust(DesktopCertificateTrust trust) : m_trust(std::move(trust)) {}

    void trust(const fs::path& pem) override { m_trust.trust(pem); }
    void untrust(const fs::path& pem) override { m_trust.untrust(pem); }
    // The trusting and lacking lists are moved out of the local NssDatabaseTrust::State into the
    // generic CertificateTrustState.
    CertificateTrustState state(const fs::path& pem) const override {
        NssDatabaseTrust::State found = m_trust.state(pem);
        return {std::move(found.trusting), std::move(found.lacking)};
    }
    // Calls reach(), which searches the Firefox profile folders each time; use
    // textsBeforeLooking() where blocking on the disk is not wanted.
    CertificateTrustTexts texts() const override { return textsReaching(m_trust.reach()); }
    CertificateTrustTexts textsBeforeLooking() const override {
        return textsReaching(DesktopCertificateTrust::reachBeforeLooking());
    }

private:
    // Only rowDetail varies between the two text methods. Members of CertificateTrustTexts not
    // named here keep their default values.
    static CertificateTrustTexts textsReaching(std::string reach) {
        return {
            .rowTitle = "Browser trust",
            .rowDetail = std::move(reach),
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

    DesktopCertificateTrust m_trust;
};

} // namespace

DesktopCertificateTrust::DesktopCertificateTrust(fs::path home, fs::path configHome, fs::path userDatabase)
    : m_home(std::move(home)), m_configHome(std::move(configHome)), m_userDatabase(std::move(userDatabase)) {}

// Recomputed on each call, so trust, untrust and state act on whatever databases and profiles
// exist at that moment.
std::vector<NssDatabaseTrust::Database> DesktopCertificateTrust::databases() const {
    return NssDatabaseTrust::desktopDatabases(m_home, m_configHome, m_userDatabase);
}

void DesktopCertificateTrust::trust(const fs::path& pem) const {
    NssDatabaseTrust::trust(pem, databases(), trustFlags);
}

void DesktopCertificateTrust::untrust(const fs::path& pem) const {
    NssDatabaseTrust::untrust(pem, databases());
}

NssDatabaseTrust::State DesktopCertificateTrust::state(const fs::path& pem) const {
    return NssDatabaseTrust::state(pem, databases());
}

// With profiles named “a” and “b”, the first pass sees an empty list of two and writes "profiles
// “a”". The second pass adds ", “b”". With a single profile the prefix is "profile " instead.
std::string DesktopCertificateTrust::reach() const {
    std::string names;
    const auto profiles = FirefoxProfiles::find(m_home, m_configHome);
    for (const FirefoxProfiles::Profile& profile : profiles)
        names += (names.empty() ? (profiles.size() == 1 ? "profile " : "profiles ") : ", ") +
                 ("\u201C" + profile.name + "\u201D");
    // An empty name list means FirefoxProfiles::find returned nothing, so the text names only the
    // user's NSS database.
    const std::string browsers =
        names.empty()
            ? "Lets Chrome, Chromium and other programs that read your NSS certificate database accept "
              "Quibex's mocked HTTPS responses. No Firefox profile was found."
            : "Lets Chrome, Chromium, Firefox (" + names +
                  ") and other programs that read NSS certificate databases accept Quibex's mocked "
                  "HTTPS responses.";
    return browsers + commandLineReach;
}

std::string DesktopCertificateTrust::reachBeforeLooking() {
    return std::string(
               "Lets Chrome, Chromium, Firefox and other programs that read NSS certificate databases "
               "accept Quibex's mocked HTTPS responses.") +
           commandLineReach;
}

// Each call builds a new DesktopCertificateTrust from the three paths and shares it through a
// BrowserTrust.
std::shared_ptr<CertificateTrust> browserCertificateTrust(fs::path home, fs::path configHome,
                                                          fs::path userDatabase) {
    return std::make_shared<BrowserTrust>(
        DesktopCertificateTrust(std::move(home), std::move(configHome), std::move(userDatabase)));
}

} // namespace quibex
