#pragma once
// The words that describe where a machine trusts Quibex's root certificate: the changes list's row,
// and the titles of the trust and untrust actions in the activity log.

#include <optional>
#include <string>

namespace quibex {

struct CertificateTrustTexts {
    std::string rowTitle;
    std::string rowDetail; // what the change reaches
    bool asksForPassword = false;
    std::string trustTitle;
    std::optional<std::string> trustDetail;
    std::string untrustTitle;
    bool operator==(const CertificateTrustTexts&) const = default;

    // The Mac's login keychain, which the window also shows before it knows the machine's words.
    static CertificateTrustTexts macKeychain();
};

} // namespace quibex
