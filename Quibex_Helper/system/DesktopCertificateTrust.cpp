/*
 * Applies the certificate's trust to the desktop's NSS databases. Each operation rebuilds the
 * database list from the stored home, config home and user database paths, so profiles created
 * after construction are included, and then passes the list to NssDatabaseTrust. reach builds the
 * trust row's detail from the Firefox profiles it finds.
 */
#include "system/DesktopCertificateTrust.hpp"

#include "system/platform/FirefoxProfiles.hpp"

namespace fs = std::filesystem;

namespace quibex {

DesktopCertificateTrust::DesktopCertificateTrust(fs::path home, fs::path configHome, fs::path userDatabase)
    : m_home(std::move(home)), m_configHome(std::move(configHome)), m_userDatabase(std::move(userDatabase)) {}

std::vector<NssDatabaseTrust::Database> DesktopCertificateTrust::databases() const {
    return NssDatabaseTrust::desktopDatabases(m_home, m_configHome, m_userDatabase);
}

void DesktopCertificateTrust::trust(const fs::path& pem) const {
    // Every database in the list gets the same trustFlags.
    NssDatabaseTrust::trust(pem, databases(), trustFlags);
}

void DesktopCertificateTrust::untrust(const fs::path& pem) const {
    NssDatabaseTrust::untrust(pem, databases());
}

NssDatabaseTrust::State DesktopCertificateTrust::state(const fs::path& pem) const {
    return NssDatabaseTrust::state(pem, databases());
}

std::string DesktopCertificateTrust::reach() const {
    std::string names;
    const auto profiles = FirefoxProfiles::find(m_home, m_configHome);
    // Two profiles "default" and "work" give "profiles “default”, “work”"; one profile gives
    // "profile “default”".
    for (const FirefoxProfiles::Profile& profile : profiles)
        names += (names.empty() ? (profiles.size() == 1 ? "profile " : "profiles ") : ", ") +
                 ("\u201C" + profile.name + "\u201D");
    // Without any profile, the wording names only the user's NSS database and says that no Firefox
    // profile was found.
    const std::string browsers =
        names.empty()
            ? "Lets Chrome, Chromium and other programs that read your NSS certificate database accept "
              "Quibex's mocked HTTPS responses. No Firefox profile was found."
            : "Lets Chrome, Chromium, Firefox (" + names +
                  ") and other programs that read NSS certificate databases accept Quibex's mocked "
                  "HTTPS responses.";
    // This sentence is added to both wordings.
    return browsers + " Command-line programs get it through the quibex command.";
}

} // namespace quibex
