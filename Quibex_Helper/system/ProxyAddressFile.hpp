#pragma once
// The file the quibex command reads Quibex's proxy address from: one line, "http://HOST:PORT".
// It changes only with a new address, so a stream of configurations naming the same proxy costs no
// file access after the first. Main thread only (one writer per helper).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quibex {

class ProxyAddressFile {
public:
    explicit ProxyAddressFile(std::filesystem::path file) : m_file(std::move(file)) {}

    // The file's line for this proxy; nothing when the port is out of range or the host holds
    // anything but a host name or an address (nothing that could reach the file as a second line
    // or a URL part).
    static std::optional<std::string> line(const std::string& host, std::int64_t port);

    // Writes the proxy's line unless the file already holds it. The file is read once; after that
    // the line last written (or found) is compared in memory. A failed write is tried again with the
    // next configuration; meanwhile the command falls back to its default address. Never throws.
    void remember(const std::string& host, std::int64_t port);

private:
    std::filesystem::path m_file;
    // What the file holds as far as this helper knows; empty until it has been read or written.
    std::optional<std::string> m_known;
};

} // namespace quibex
