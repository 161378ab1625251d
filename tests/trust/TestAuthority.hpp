#pragma once
// Certificate authorities made with openssl for one test: a root and the sites it signs for
// localhost and 127.0.0.1, all under a folder of the test's own.

#include <filesystem>
#include <string>

namespace quibex::testing {

class TestAuthority {
public:
    // A self-signed root "CN=<commonName>" whose files are folder/<fileName>.pem and .key.
    TestAuthority(std::filesystem::path folder, std::string fileName, const std::string& commonName);

    const std::filesystem::path& certificate() const { return m_certificate; }

    // A leaf certificate for localhost and 127.0.0.1 signed by this root; the chain file holds the
    // leaf, and the key file its key.
    struct Site {
        std::filesystem::path chain;
        std::filesystem::path key;
    };
    Site issueSite(const std::string& name) const;

private:
    std::filesystem::path m_folder;
    std::string m_fileName;
    std::filesystem::path m_certificate;
    std::filesystem::path m_key;
};

// Runs a /bin/sh command line; its output with standard error, or std::runtime_error when it fails.
std::string runShell(const std::string& commandLine);
std::string shellQuoted(const std::string& word);

} // namespace quibex::testing
