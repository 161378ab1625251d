/*
 * Builds the single line of the proxy address file and writes it only when it differs from what
 * m_known says the file holds. The file is read once, and each successful write updates the cache.
 * A failed write clears the cache, so the next call reads the file again first.
 */
#include "system/ProxyAddressFile.hpp"

#include "system/host/AtomicFile.hpp"

#include <cctype>

namespace quibex {

std::optional<std::string> ProxyAddressFile::line(const std::string& host, std::int64_t port) {
    if (host.empty() || port < 1 || port > 65535)
        return std::nullopt;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':'))
            return std::nullopt;
    const bool bracketed = host.find(':') != std::string::npos;
    return "http://" + (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port) + "\n";
}

void ProxyAddressFile::remember(const std::string& host, std::int64_t port) {
    std::optional<std::string> address = line(host, port);
    if (!address)
        return;
    // The file is read only on the first call, or after a failed write reset the cache.
    if (!m_known) {
        try {
            m_known = readWholeFile(m_file);
        } catch (const std::exception&) {
            // Missing or unreadable: written below.
            m_known = std::string();
        }
    }
    if (*m_known == *address)
        return;
    try {
        writeFileAtomically(m_file, *address, 0600, 0700);
        m_known = std::move(*address);
    } catch (const std::exception&) {
        // Read again next time: the file may hold anything now.
        m_known.reset();
    }
}

} // namespace quibex
