#pragma once
// Where the machine keeps its trust in Quibex's root certificate, and the words that describe it:
// the login keychain on the Mac (system/mac/, with the Mac's texts exactly as they have always
// been), the NSS databases of the user's browsers on a Linux desktop (system/desktop/).
// trust and untrust block and report their command lines to the command observer, so they run in
// a logged action's background work. state and texts may block too (they read databases and look for
// browser profiles in folders a sandboxed program can fill with anything), so they run off the main
// thread as well; only textsBeforeLooking is for the main thread.

#include "system/formats/CertificateTrustTexts.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quibex {

// Which places trust the certificate and which do not.
struct CertificateTrustState {
    std::vector<std::string> trusting;
    std::vector<std::string> lacking;
    // Trusted everywhere the machine has a place for it.
    bool trusted() const { return !trusting.empty() && lacking.empty(); }
    // Trusted somewhere, not everywhere: the places in `lacking` still need it.
    bool partly() const { return !trusting.empty() && !lacking.empty(); }
    bool operator==(const CertificateTrustState&) const = default;
};

class CertificateTrust {
public:
    virtual ~CertificateTrust() = default;
    virtual void trust(const std::filesystem::path& pem) = 0;
    virtual void untrust(const std::filesystem::path& pem) = 0;
    // Never throws: anything unreadable counts as not trusted.
    virtual CertificateTrustState state(const std::filesystem::path& pem) const = 0;
    // The words once the places have been looked for.
    virtual CertificateTrustTexts texts() const = 0;
    // The words before anything was looked for, for the window's first moments: never blocks.
    virtual CertificateTrustTexts textsBeforeLooking() const = 0;
};

} // namespace quibex
