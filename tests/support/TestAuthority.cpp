/*
 * Builds test certificates by running the openssl command line through runShell, writing every
 * key, request and certificate into a folder the caller chooses. selfSignedCertificate makes a
 * self-signed P-256 certificate, with CA constraints when asked. TestAuthority holds one such
 * root, and issueSite signs leaf certificates with it. File names come from caller-given base
 * names, so reusing a name in one folder overwrites the earlier files.
 */
#include "support/TestAuthority.hpp"

#include "support/ShellCommand.hpp"
#include "support/TemporaryHome.hpp"

namespace fs = std::filesystem;

namespace quibex::testing {

fs::path selfSignedCertificate(const fs::path& folder, const std::string& fileName,
                               const std::string& commonName, bool authority) {
    fs::create_directories(folder);
    const fs::path certificate = folder / (fileName + ".pem");
    // Each path and the subject go through shellQuoted, so folders with spaces stay single
    // arguments. -nodes leaves the key unencrypted, so signing with it later needs no passphrase.
    runShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -keyout " +
             shellQuoted((folder / (fileName + ".key")).string()) + " -out " +
             shellQuoted(certificate.string()) + " -subj " +
             shellQuoted("/CN=" + commonName + "/O=Quibex Tests") +
             (authority
                  ? " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                  : ""));
    return certificate;
}

// The key path repeats the naming used for -keyout. m_folder and m_fileName are declared before
// m_certificate, so both are already set when it is built.
TestAuthority::TestAuthority(fs::path folder, std::string fileName, const std::string& commonName)
    : m_folder(std::move(folder)), m_fileName(std::move(fileName)),
      m_certificate(selfSignedCertificate(m_folder, m_fileName, commonName)),
      m_key(m_folder / (m_fileName + ".key")) {}

TestAuthority::Site TestAuthority::issueSite(const std::string& name,
                                             const std::string& subjectAltName) const {
    const fs::path key = m_folder / (name + ".key");
    const fs::path request = m_folder / (name + ".csr");
    const fs::path extensions = m_folder / (name + ".ext");
    const fs::path chain = m_folder / (name + ".pem");
    // The extension file gives the leaf its subjectAltName and marks it as a non-CA server
    // certificate. The signing step applies it through -extfile.
    writeFile(extensions, "subjectAltName=" + subjectAltName +
                              "\nbasicConstraints=critical,CA:FALSE\n"
                              "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    runShell("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
             shellQuoted(key.string()) + " -out " + shellQuoted(request.string()) + " -subj /CN=localhost");
    // OpenSSL picks a random serial, so no two sites of one root share issuer and serial.
    runShell("openssl x509 -req -days 20 -in " + shellQuoted(request.string()) + " -CA " +
             shellQuoted(m_certificate.string()) + " -CAkey " + shellQuoted(m_key.string()) + " -extfile " +
             shellQuoted(extensions.string()) + " -out " + shellQuoted(chain.string()));
    return Site{chain, key};
}

} // namespace quibex::testing
