/*
 * Test helpers that run NSS's certutil through the shell to inspect and change one sql: database.
 * list parses the rows of `certutil -L` into nickname and trust pairs, and listLines and
 * certificates build on it. certificates exports each distinct nickname as PEM and reduces the
 * output to Base64 bodies with pemBodies. add creates an empty database when cert9.db is missing.
 */
#include "support/CertUtil.hpp"

#include "support/ShellCommand.hpp"
#include "support/TemporaryHome.hpp"

#include <algorithm>
#include <sstream>

namespace fs = std::filesystem;

namespace quibex::testing {

void PrintTo(const Listed& listed, std::ostream* out) {
    *out << listed.nickname << " [" << listed.trust << "]";
}

// Each BEGIN line starts a new body, so bodies.back() always exists while inside is true. Inner
// lines are joined with carriage returns removed, and lines outside blocks are ignored. For
// example, BEGIN, "AB\r", "CD", END yields "ABCD".
std::vector<std::string> pemBodies(const std::string& text) {
    std::vector<std::string> bodies;
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.starts_with("-----BEGIN")) {
            inside = true;
            bodies.emplace_back();
        } else if (line.starts_with("-----END")) {
            inside = false;
        } else if (inside) {
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            bodies.back() += line;
        }
    }
    return bodies;
}

std::set<std::string> pemBodiesOf(const fs::path& pem) {
    std::vector<std::string> bodies = pemBodies(readFile(pem));
    // A set drops both the duplicate bodies and their order.
    return {bodies.begin(), bodies.end()};
}

std::string CertUtil::databaseArgument() const {
    // The sql: prefix selects NSS's sql database format, and the whole argument is quoted as one
    // shell word.
    return shellQuoted("sql:" + m_database.string());
}

void CertUtil::create(const fs::path& passwordFile) const {
    fs::create_directories(m_database);
    runShell("certutil -N -d " + databaseArgument() +
             (passwordFile.empty() ? " --empty-password" : " -f " + shellQuoted(passwordFile.string())));
}

std::vector<Listed> CertUtil::list() const {
    std::vector<Listed> rows;
    std::istringstream lines(runShell("certutil -L -d " + databaseArgument()));
    for (std::string line; std::getline(lines, line);) {
        // Trims trailing spaces and carriage returns. On a line of only spaces, npos plus 1 wraps
        // to 0 and the whole line is erased.
        line.erase(line.find_last_not_of(" \r") + 1);
        // The trust flags are the last word on the line. Only words with exactly two commas count,
        // and the header holding "SSL,S/MIME" is skipped. For example, "Quibex Root CA    C,,"
        // gives nickname "Quibex Root CA" and trust "C,,".
        const std::size_t gap = line.find_last_of(' ');
        if (gap == std::string::npos || std::count(line.begin() + gap, line.end(), ',') != 2 ||
            line.find("SSL,S/MIME") != std::string::npos)
            continue;
        std::string nickname = line.substr(0, gap);
        nickname.erase(nickname.find_last_not_of(' ') + 1);
        rows.push_back({nickname, line.substr(gap + 1)});
    }
    return rows;
}

std::vector<std::string> CertUtil::listLines() const {
    std::vector<std::string> lines;
    for (const Listed& row : list())
        lines.push_back(row.nickname + " [" + row.trust + "]");
    return lines;
}

std::set<std::string> CertUtil::certificates() const {
    std::set<std::string> bodies;
    std::set<std::string> nicknames;
    for (const Listed& row : list())
        nicknames.insert(row.nickname);
    // Each distinct nickname is exported once. Its -a output can hold several PEM blocks.
    for (const std::string& nickname : nicknames)
        for (std::string& body :
             pemBodies(runShell("certutil -L -d " + databaseArgument() + " -a -n " + shellQuoted(nickname))))
            bodies.insert(std::move(body));
    return bodies;
}

void CertUtil::add(const fs::path& pem, const std::string& nickname, const std::string& trust,
                   const fs::path& passwordFile) const {
    if (!fs::exists(m_database / "cert9.db"))
        create();
    // Standard input comes from /dev/null, so any prompt from certutil reads end of input instead
    // of waiting for a terminal.
    runShell("certutil -A -d " + databaseArgument() + " -n " + shellQuoted(nickname) + " -t " +
             shellQuoted(trust) + " -a -i " + shellQuoted(pem.string()) +
             (passwordFile.empty() ? "" : " -f " + shellQuoted(passwordFile.string())) + " </dev/null");
}

} // namespace quibex::testing
