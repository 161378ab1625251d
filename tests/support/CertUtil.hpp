#pragma once
// What certutil, NSS's own tool, sees in one NSS database (sql: format), and what another program
// adding to it would do.

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace quibex::testing {

struct Listed {
    std::string nickname;
    std::string trust; // certutil's "SSL,S/MIME,code" flags, e.g. "C,,"
    bool operator==(const Listed&) const = default;
};
void PrintTo(const Listed& listed, std::ostream* out);

// The joined Base64 body of every PEM block in a text: equal bodies are equal certificates.
std::vector<std::string> pemBodies(const std::string& text);
// The bodies of the certificates in a PEM file.
std::set<std::string> pemBodiesOf(const std::filesystem::path& pem);

class CertUtil {
public:
    explicit CertUtil(std::filesystem::path database) : m_database(std::move(database)) {}

    // Creates an empty database (the folder too), without a password or with the one in the file.
    void create(const std::filesystem::path& passwordFile = {}) const;

    std::vector<Listed> list() const;
    // The same as "nickname [trust]" lines.
    std::vector<std::string> listLines() const;

    // The bodies of all certificates in the database. A nickname finds every certificate with the
    // same subject, so the same body may come up more than once.
    std::set<std::string> certificates() const;

    // Adds a PEM certificate the way another program would, creating an empty database first if
    // there is none.
    void add(const std::filesystem::path& pem, const std::string& nickname, const std::string& trust,
             const std::filesystem::path& passwordFile = {}) const;

private:
    std::string databaseArgument() const;

    std::filesystem::path m_database;
};

} // namespace quibex::testing
