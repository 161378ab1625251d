#pragma once
// Certificates made with openssl for one test, under a folder of the test's own: self-signed ones, and
// authorities with the sites they sign for localhost and 127.0.0.1.

#include <filesystem>
#include <string>

namespace quibex::testing {

// A self-signed certificate "CN=<commonName>" in folder/<fileName>.pem, its key beside it in .key;
// an authority (for signing certificates) unless told otherwise. Returns the .pem file.
std::filesystem::path selfSignedCertificate(const std::filesystem::path& folder, const std::string& fileName,
                                            const std::string& commonName, bool authority = true);

class TestAuthority {
public:
    // A self-signed root "CN=<commonName>" whose files are folder/<fileName>.pem and .key.
    TestAuthority(std::filesystem::path folder, std::string fileName, const std::string& commonName);

    const std::filesystem::path& certificate() const { return m_certificate; }

    // A leaf certificate for localhost and 127.0.0.1 (or the subjectAltName given, as openssl writes
    // it: "DNS:localhost,IP:127.0.0.2") signed by this root; the chain file holds the leaf, and the key
    // file its key.
    struct Site {
        std::filesystem::path chain;
        std::filesystem::path key;
    };
    Site issueSite(const std::string& name,
                   const std::string& subjectAltName = "DNS:localhost,IP:127.0.0.1") const;

private:
    std::filesystem::path m_folder;
    std::string m_fileName;
    std::filesystem::path m_certificate;
    std::filesystem::path m_key;
};

} // namespace quibex::testing
