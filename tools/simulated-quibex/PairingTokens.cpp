/*
 * Keeps the issued pairing tokens in memory as a list of token and interceptor-ID pairs, mirrored
 * to one JSON file in the state folder. The constructor reads the file once. issue and revoke
 * change the list and then rewrite the whole file through save. contains only checks the list in
 * memory.
 */
#include "PairingTokens.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <stdexcept>

namespace quibex {

PairingTokens::PairingTokens(StateFolder folder) : m_folder(std::move(folder)) {
    // Any parse problem lands in the catch: bad JSON, a missing "tokens" or "token" key, or a
    // wrong type. The catch drops entries already read, so a half-readable file gives no tokens
    // rather than some.
    try {
        const auto text = m_folder.read(fileName);
        if (!text) {
            return;
        }
        const auto json = nlohmann::json::parse(*text);
        for (const auto& item : json.at("tokens")) {
            // A missing interceptorID reads as an empty ID instead of failing the whole file.
            m_entries.push_back(Entry{item.at("token").get<std::string>(), item.value("interceptorID", "")});
        }
    } catch (const std::exception&) {
        m_entries.clear();
    }
}

bool PairingTokens::contains(const std::string& token) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& entry) { return entry.token == token; });
}

std::string PairingTokens::issue(const std::string& interceptorID) {
    std::array<unsigned char, 32> bytes{};
    // RAND_bytes returns 1 only on success.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("No random bytes for a pairing token");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    // Each byte becomes two lowercase hex digits, high nibble first: 0x3f gives "3f". So 32 bytes
    // make a 64-character token.
    for (unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 0x0F];
    }
    // An interceptor that already has a token gets another entry; nothing is replaced.
    m_entries.push_back(Entry{token, interceptorID});
    save();
    return token;
}

void PairingTokens::revoke(const std::string& token) {
    const auto before = m_entries.size();
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.token == token; });
    // The file is rewritten only when at least one matching entry was removed, so revoking an
    // unknown token writes nothing.
    if (m_entries.size() != before) {
        save();
    }
}

void PairingTokens::save() const {
    auto tokens = nlohmann::json::array();
    for (const auto& entry : m_entries) {
        tokens.push_back({{"token", entry.token}, {"interceptorID", entry.interceptorID}});
    }
    m_folder.write(fileName, nlohmann::json{{"tokens", tokens}}.dump(2) + "\n");
}

} // namespace quibex
