/*
 * Implements both sides of the RFC 6455 opening handshake. The client builds a request with a
 * fresh random key and checks the server's answer; the server validates a parsed request and
 * answers with the derived accept key. acceptKey links the two sides: the server derives it from
 * the request key, and the client recomputes it from the key it sent and compares it with
 * Sec-WebSocket-Accept. Header checks read HttpHead::values, trim spaces and tabs, and compare
 * tokens without regard to case.
 */
#include "Handshake.hpp"

#include "QuibxInterceptorKit/InterceptorAPI.hpp"
#include "SecureRandom.hpp"

#include <QuibexText/Base64.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <openssl/evp.h>
#include <stdexcept>

namespace quibex::Handshake {
namespace {

// The fixed GUID that RFC 6455 appends to the client key before hashing.
constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string encodeBase64(const unsigned char* data, std::size_t length) {
    return Base64::encode(std::string_view(reinterpret_cast<const char*>(data), length));
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Casting to unsigned char keeps std::tolower defined for bytes above 0x7F.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// True when one of the comma-separated tokens of any of `values` equals `token`, ignoring case.
bool namesToken(const std::vector<std::string_view>& values, std::string_view token) {
    for (auto value : values) {
        while (!value.empty()) {
            // E.g. "keep-alive, Upgrade" is tried as "keep-alive" and then as "Upgrade" after
            // trimming, which matches "upgrade"; empty pieces between commas simply fail to match.
            const auto comma = value.find(',');
            if (equalsIgnoringCase(trim(value.substr(0, comma)), token)) {
                return true;
            }
            // After the last token the value becomes empty, which ends the inner loop.
            value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        }
    }
    return false;
}

} // namespace

// SHA-1 over the key with the GUID appended, then Base64 of the 20-byte digest, giving a
// 28-character value; throws std::runtime_error if the digest fails.
std::string acceptKey(std::string_view requestKey) {
    std::string input(requestKey);
    input += guid;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 digest failed");
    }
    return encodeBase64(digest.data(), length);
}

std::string makeRequestKey() {
    // Sixteen random bytes encode to the 24-character key that RFC 6455 asks for.
    std::array<std::uint8_t, 16> nonce{};
    fillSecureRandom(nonce);
    return encodeBase64(nonce.data(), nonce.size());
}

std::string buildRequest(std::string_view host, std::uint16_t port, std::string_view requestKey) {
    std::string request;
    request += "GET ";
    request += InterceptorAPI::path;
    request += " HTTP/1.1\r\n";
    request += "Host: " + std::string(host) + ":" + std::to_string(port) + "\r\n";
    request += "Content-Length: 0\r\n";
    request += "Upgrade: websocket\r\n";
    request += "Connection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + std::string(requestKey) + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    request += "\r\n";
    return request;
}

std::string buildResponse(std::string_view requestKey) {
    return "HTTP/1.1 101 Switching Protocols\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           acceptKey(requestKey) + "\r\n\r\n";
}

// Returns the trimmed key only when every check passes; std::nullopt means the request is not
// upgraded. The target must equal `path` exactly, and Host, Sec-WebSocket-Version and
// Sec-WebSocket-Key must each appear exactly once.
std::optional<std::string> acceptedRequestKey(const HttpHead& request, std::string_view path) {
    if (request.method != "GET" || request.versionMajor != 1 || request.versionMinor != 1 ||
        request.target != path) {
        return std::nullopt;
    }
    // Upgrade and Connection may list several tokens, over one or more header lines; one matching
    // token is enough.
    if (request.values("Host").size() != 1 || !namesToken(request.values("Upgrade"), "websocket") ||
        !namesToken(request.values("Connection"), "upgrade")) {
        return std::nullopt;
    }
    const auto versions = request.values("Sec-WebSocket-Version");
    if (versions.size() != 1 || trim(versions.front()) != "13") {
        return std::nullopt;
    }
    const auto keys = request.values("Sec-WebSocket-Key");
    if (keys.size() != 1) {
        return std::nullopt;
    }
    const std::string_view key = trim(keys.front());
    const auto nonce = Base64::decode(key);
    // The key must be valid Base64 that decodes to exactly 16 bytes, so a nonce of any other
    // length is refused.
    if (!nonce || nonce->size() != 16) {
        return std::nullopt;
    }
    // The trimmed key is what buildResponse later hashes, so surrounding whitespace cannot change
    // the accept value.
    return std::string(key);
}

ResponseCheck checkResponse(const HttpHead& response, std::string_view requestKey) {
    // A status other than 101 is reported separately from a broken 101, so a refusal can be told
    // apart from a malformed upgrade.
    if (response.status != 101) {
        return ResponseCheck::notUpgraded;
    }
    const auto upgrades = response.values("Upgrade");
    const auto accepts = response.values("Sec-WebSocket-Accept");
    // Unlike the request check, Upgrade must be a single value equal to "websocket". The accept
    // value must equal the one recomputed from the sent key, and any extension or subprotocol
    // header fails the answer, since the request asked for neither.
    if (response.versionMajor != 1 || response.versionMinor != 1 || upgrades.size() != 1 ||
        !equalsIgnoringCase(trim(upgrades.front()), "websocket") ||
        !namesToken(response.values("Connection"), "upgrade") || accepts.size() != 1 ||
        trim(accepts.front()) != acceptKey(requestKey) ||
        !response.values("Sec-WebSocket-Extensions").empty() ||
        !response.values("Sec-WebSocket-Protocol").empty()) {
        return ResponseCheck::invalid;
    }
    return ResponseCheck::upgraded;
}

} // namespace quibex::Handshake
