#include "TestAuthority.hpp"

#include "support/TemporaryHome.hpp"

#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace quibex::testing {

// Wraps the word in single quotes and turns each quote inside it into '\'' so the shell takes the
// word literally. For example, it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string runShell(const std::string& commandLine) {
    // Standard error is merged so that a failure message carries openssl's own diagnostics.
    FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start: " + commandLine);
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, at end of output or on error.
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    const int status = ::pclose(pipe);
    // A command killed by a signal counts as a failure just like a non-zero exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(commandLine + " failed: " + output);
    return output;
}

TestAuthority::TestAuthority(fs::path folder, std::string fileName, const std::string& commonName)
    : m_folder(std::move(folder)), m_fileName(std::move(fileName)) {
    fs::create_directories(m_folder);
    m_certificate = m_folder / (m_fileName + ".pem");
    m_key = m_folder / (m_fileName + ".key");
    // -nodes leaves the key unencrypted so later signing needs no passphrase. CA:TRUE with
    // keyCertSign marks the certificate as one that may sign others. It is valid for 30 days.
    runShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -keyout " +
             shellQuoted(m_key.string()) + " -out " + shellQuoted(m_certificate.string()) + " -subj " +
             shellQuoted("/CN=" + commonName + "/O=Quibex Tests") +
             " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

TestAuthority::Site TestAuthority::issueSite(const std::string& name) const {
    const fs::path key = m_folder / (name + ".key");
    const fs::path request = m_folder / (name + ".csr");
    const fs::path extensions = m_folder / (name + ".ext");
    const fs::path chain = m_folder / (name + ".pem");
    writeFile(extensions, "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                          "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    runShell("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
             shellQuoted(key.string()) + " -out " + shellQuoted(request.string()) + " -subj /CN=localhost");
    // OpenSSL picks a random serial, so no two sites of one root share issuer and serial.
    runShell("openssl x509 -req -days 20 -in " + shellQuoted(request.string()) + " -CA " +
             shellQuoted(m_certificate.string()) + " -CAkey " + shellQuoted(m_key.string()) + " -extfile " +
             shellQuoted(extensions.string()) + " -out " + shellQuoted(chain.string()));
    // The chain file holds only the signed leaf written by openssl x509. Files are named after the
    // site, so issuing the same name twice overwrites the earlier one.
    return Site{chain, key};
}

} // namespace quibex::testing
