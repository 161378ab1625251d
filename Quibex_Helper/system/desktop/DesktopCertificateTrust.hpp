#pragma once
// Quibex's root on a Linux desktop: trusted in the user's NSS database (Chrome, Chromium and other
// programs that read it) and in every Firefox profile's, for TLS servers only. The databases are
// looked up afresh at each call, so a profile created while the helper runs is found. The words the
// window and the activity log use for it live here too, since they depend on what was found.

#include "system/CertificateTrust.hpp"
#include "system/desktop/NssDatabaseTrust.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quibex {

class DesktopCertificateTrust {
public:
    // Trust flags in certutil's notation: a trusted issuer of TLS server certificates, nothing else.
    static constexpr const char* trustFlags = "C,,";

    DesktopCertificateTrust(std::filesystem::path home, std::filesystem::path configHome,
                            std::filesystem::path userDatabase);

    std::vector<NssDatabaseTrust::Database> databases() const;

    // Each reports per database the equivalent certutil command; see NssDatabaseTrust.
    void trust(const std::filesystem::path& pem) const;
    void untrust(const std::filesystem::path& pem) const;
    NssDatabaseTrust::State state(const std::filesystem::path& pem) const;

    // What the change reaches, for the trust row: looks for Firefox profiles, so it blocks.
    std::string reach() const;
    // The same before the profiles have been looked for.
    static std::string reachBeforeLooking();

private:
    std::filesystem::path m_home;
    std::filesystem::path m_configHome;
    std::filesystem::path m_userDatabase;
};

// The Linux desktop's browsers as the machine's trust store: the user's NSS database and every Firefox
// profile's, with the words that describe them.
std::shared_ptr<CertificateTrust> browserCertificateTrust(std::filesystem::path home,
                                                          std::filesystem::path configHome,
                                                          std::filesystem::path userDatabase);

} // namespace quibex
