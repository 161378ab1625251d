#pragma once

#include "StateFolder.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace quibex {

// The pairing tokens the simulated app has issued, kept in the state folder as
// "pairing-tokens.json" (mode 0600: each token lets an interceptor in without asking) so that a
// paired helper is welcomed at once after a restart. Not thread-safe: owned by the app's strand.
class PairingTokens {
public:
    static constexpr const char* fileName = "pairing-tokens.json";

    // Reads the stored tokens; a missing or unreadable file gives none (they are then re-issued).
    explicit PairingTokens(StateFolder folder);

    bool contains(const std::string& token) const;

    // A fresh random token (256 bits from the system's strong source, as hex), stored for the
    // interceptor `interceptorID`. Throws std::runtime_error when no random bytes are available, or
    // std::system_error when the file cannot be written.
    std::string issue(const std::string& interceptorID);

    // Forgets the token, if known. Throws std::system_error when the file cannot be written.
    void revoke(const std::string& token);

    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string token;
        std::string interceptorID;
    };

    void save() const;

    StateFolder m_folder;
    std::vector<Entry> m_entries;
};

} // namespace quibex
