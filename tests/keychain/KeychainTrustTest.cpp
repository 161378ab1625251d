#include "system/KeychainTrust.hpp"

#include "support/TemporaryHome.hpp"

#include <algorithm>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
namespace KeychainTrust = quibex::KeychainTrust;
namespace support = quibex::testing;
using ::testing::HasSubstr;

namespace {

std::string singleQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command line as a real process; its output (with standard error), or an exception
// when it does not exit with 0.
std::string run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start: " + command);
    std::string output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command + " failed: " + output);
    return output;
}

// The joined Base64 body of every PEM block in a text: equal bodies are equal certificates.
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

struct Listed {
    std::string nickname;
    std::string trust;
    bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& listed, std::ostream* out) {
    *out << listed.nickname << " [" << listed.trust << "]";
}

// Everything certutil, NSS's own tool, sees in the database.
class CertUtil {
public:
    explicit CertUtil(fs::path database) : m_database(std::move(database)) {}

    std::vector<Listed> list() const {
        std::vector<Listed> rows;
        std::istringstream lines(run("certutil -L -d " + singleQuoted("sql:" + m_database.string())));
        std::string line;
        while (std::getline(lines, line)) {
            line.erase(line.find_last_not_of(" \r") + 1);
            std::size_t gap = line.find_last_of(' ');
            if (gap == std::string::npos || std::count(line.begin() + gap, line.end(), ',') != 2 ||
                line.find("SSL,S/MIME") != std::string::npos)
                continue;
            std::string nickname = line.substr(0, gap);
            nickname.erase(nickname.find_last_not_of(' ') + 1);
            rows.push_back({nickname, line.substr(gap + 1)});
        }
        return rows;
    }

    // The bodies of all certificates in the database. A nickname finds every certificate with the same
    // subject, so the same body may come up more than once.
    std::set<std::string> certificates() const {
        std::set<std::string> bodies;
        std::set<std::string> nicknames;
        for (const Listed& row : list())
            nicknames.insert(row.nickname);
        for (const std::string& nickname : nicknames) {
            for (std::string& body :
                 pemBodies(run("certutil -L -d " + singleQuoted("sql:" + m_database.string()) + " -a -n " +
                               singleQuoted(nickname))))
                bodies.insert(std::move(body));
        }
        return bodies;
    }

    // Adds a certificate the way another program would, creating an empty database first if needed.
    void add(const fs::path& pem, const std::string& nickname, const std::string& trust,
             const std::string& passwordOption = "") const {
        const std::string database = singleQuoted("sql:" + m_database.string());
        if (!fs::exists(m_database / "cert9.db")) {
            fs::create_directories(m_database);
            run("certutil -N --empty-password -d " + database);
        }
        run("certutil -A -d " + database + " -n " + singleQuoted(nickname) + " -t " + singleQuoted(trust) +
            " -a -i " + singleQuoted(pem.string()) + passwordOption + " </dev/null");
    }

private:
    fs::path m_database;
};

enum class Location { legacyFolder, xdgDataHome };

// A temporary HOME with a CA and a second certificate that has the same subject but another key. With
// legacyFolder, ~/.pki/nssdb already holds an empty database, as Chromium leaves it; with xdgDataHome
// there is no database anywhere yet.
class KeychainTrustDatabase : public ::testing::TestWithParam<Location> {
protected:
    void SetUp() override {
        certificates = home.path() / "certificates";
        fs::create_directories(certificates);
        ca = makeCertificate("ca", true);
        twin = makeCertificate("twin", false);
        if (GetParam() == Location::legacyFolder) {
            database = home.path() / ".pki" / "nssdb";
            fs::create_directories(database);
            run("certutil -N --empty-password -d " + singleQuoted("sql:" + database.string()));
        } else {
            database = home.path() / ".local" / "share" / "pki" / "nssdb";
        }
    }

    fs::path makeCertificate(const std::string& name, bool authority) {
        fs::path pem = certificates / (name + ".pem");
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -keyout " +
            singleQuoted((certificates / (name + ".key")).string()) + " -out " + singleQuoted(pem.string()) +
            " -subj '/CN=Quibex Test CA/O=Quibex'" +
            (authority ? " -addext basicConstraints=critical,CA:TRUE" : ""));
        return pem;
    }

    std::string body(const fs::path& pem) const { return pemBodies(support::readFile(pem)).at(0); }

    CertUtil certutil() const { return CertUtil(database); }

    // Nothing was created where there was no database, and an existing one is still empty.
    void expectDatabaseUntouched() const {
        if (GetParam() == Location::xdgDataHome) {
            EXPECT_FALSE(fs::exists(database.parent_path()));
        } else {
            EXPECT_THAT(certutil().list(), ::testing::IsEmpty());
        }
    }

    support::TemporaryHome home;
    fs::path certificates, ca, twin, database;
};

TEST_P(KeychainTrustDatabase, TrustAddsTheCertificateAsARootForEveryUseAndTwiceIsHarmless) {
    EXPECT_FALSE(KeychainTrust::isTrusted(ca));
    KeychainTrust::trust(ca);
    EXPECT_THAT(certutil().list(), ::testing::ElementsAre(Listed{"Quibex Test CA", "CT,C,C"}));
    EXPECT_TRUE(KeychainTrust::isTrusted(ca));
    EXPECT_FALSE(KeychainTrust::isTrusted(twin));

    KeychainTrust::trust(ca);
    EXPECT_THAT(certutil().list(), ::testing::ElementsAre(Listed{"Quibex Test CA", "CT,C,C"}));
    EXPECT_EQ(certutil().certificates(), std::set<std::string>{body(ca)});

    if (GetParam() == Location::xdgDataHome) {
        EXPECT_EQ(fs::status(database).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST_P(KeychainTrustDatabase, TrustCompletesACertificateThatIsThereWithoutTrust) {
    certutil().add(ca, "Added Elsewhere", ",,");
    EXPECT_FALSE(KeychainTrust::isTrusted(ca));
    KeychainTrust::trust(ca);
    EXPECT_THAT(certutil().list(), ::testing::ElementsAre(Listed{"Added Elsewhere", "CT,C,C"}));
    EXPECT_TRUE(KeychainTrust::isTrusted(ca));
}

TEST_P(KeychainTrustDatabase, UntrustDeletesTheExactCertificateAndLeavesItsNamesake) {
    certutil().add(twin, "Quibex Test CA", "CT,,");
    KeychainTrust::trust(ca);
    auto listed = certutil().list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_THAT(listed, ::testing::Contains(Listed{"Quibex Test CA", "CT,,"}));
    // The name was taken by the other certificate, so ours got one of its own.
    EXPECT_THAT(listed, ::testing::Contains(Listed{"Quibex Test CA #2", "CT,C,C"}));

    KeychainTrust::untrust(ca);
    EXPECT_THAT(certutil().list(), ::testing::ElementsAre(Listed{"Quibex Test CA", "CT,,"}));
    EXPECT_EQ(certutil().certificates(), std::set<std::string>{body(twin)});
    EXPECT_FALSE(KeychainTrust::isTrusted(ca));
    EXPECT_TRUE(KeychainTrust::isTrusted(twin));
}

TEST_P(KeychainTrustDatabase, UntrustDeletesACertificateThatHasNoTrust) {
    certutil().add(ca, "Added Elsewhere", ",,");
    KeychainTrust::untrust(ca);
    EXPECT_THAT(certutil().list(), ::testing::IsEmpty());
}

TEST_P(KeychainTrustDatabase, UntrustWithNothingThereSucceedsAndCreatesNothing) {
    EXPECT_NO_THROW(KeychainTrust::untrust(ca));
    expectDatabaseUntouched();
    EXPECT_FALSE(KeychainTrust::isTrusted(ca));
}

TEST_P(KeychainTrustDatabase, AnUndecodableFileFailsBeforeTheDatabaseIsTouched) {
    const std::string pem = support::readFile(ca);
    std::string crlf;
    for (char c : pem)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string foreign = pem;
    foreign[pem.find('\n') + 10] = '*';
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a character outside the alphabet", foreign},
        {"carriage-return line ends", crlf},
        {"Base64 that is not a certificate", "-----BEGIN CERTIFICATE-----\nSGVsbG8sIHdvcmxkIQ==\n-----END "
                                             "CERTIFICATE-----\n"},
        {"an empty file", ""},
    };
    const fs::path bad = certificates / "bad.pem";
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        support::writeFile(bad, text);
        for (auto operation : {&KeychainTrust::trust, &KeychainTrust::untrust}) {
            try {
                operation(bad);
                ADD_FAILURE() << "no failure";
            } catch (const KeychainTrust::Failure& failure) {
                EXPECT_EQ(failure.step, "Reading the CA");
                EXPECT_EQ(failure.status, -26275);
            }
        }
        EXPECT_FALSE(KeychainTrust::isTrusted(bad));
        expectDatabaseUntouched();
    }
}

TEST_P(KeychainTrustDatabase, AnUnreadableFileGivesTheFileError) {
    const fs::path missing = certificates / "missing.pem";
    EXPECT_THROW(KeychainTrust::trust(missing), std::system_error);
    EXPECT_THROW(KeychainTrust::untrust(missing), std::system_error);
    EXPECT_FALSE(KeychainTrust::isTrusted(missing));

    const fs::path latin1 = certificates / "latin1.pem";
    support::writeFile(latin1, "-----BEGIN CERTIFICATE-----\n\xe9t\xe9\n-----END CERTIFICATE-----\n");
    EXPECT_THROW(KeychainTrust::trust(latin1), std::system_error);
    expectDatabaseUntouched();
}

TEST_P(KeychainTrustDatabase, APasswordLockedDatabaseFailsWithNssMessageInsteadOfPrompting) {
    fs::remove_all(database);
    fs::create_directories(database);
    const fs::path passwordFile = home.path() / "password";
    support::writeFile(passwordFile, "a password\n");
    run("certutil -N -d " + singleQuoted("sql:" + database.string()) + " -f " +
        singleQuoted(passwordFile.string()));
    certutil().add(ca, "Added Elsewhere", "CT,,", " -f " + singleQuoted(passwordFile.string()));

    for (auto [operation, step] : {std::pair{&KeychainTrust::trust, "Adding the CA"},
                                   std::pair{&KeychainTrust::untrust, "Removing trust"}}) {
        try {
            operation(ca);
            ADD_FAILURE() << step << ": no failure";
        } catch (const KeychainTrust::Failure& failure) {
            EXPECT_EQ(failure.step, step);
            EXPECT_LT(failure.status, 0);
            EXPECT_EQ(std::string(failure.what()),
                      std::string(step) + ": The security password entered is incorrect.");
        }
    }
    EXPECT_THAT(certutil().list(), ::testing::ElementsAre(Listed{"Added Elsewhere", "CT,,"}));
    EXPECT_TRUE(KeychainTrust::isTrusted(ca));
}

TEST_P(KeychainTrustDatabase, TwoThreadsTrustAtOnce) {
    std::exception_ptr errors[2];
    const fs::path pems[2] = {ca, twin};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            try {
                KeychainTrust::trust(pems[i]);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (auto& error : errors) {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what();
        }
    }
    EXPECT_THAT(certutil().list(), ::testing::UnorderedElementsAre(Listed{"Quibex Test CA", "CT,C,C"},
                                                                   Listed{"Quibex Test CA #2", "CT,C,C"}));
    EXPECT_EQ(certutil().certificates(), (std::set<std::string>{body(ca), body(twin)}));
}

INSTANTIATE_TEST_SUITE_P(Locations, KeychainTrustDatabase,
                         ::testing::Values(Location::legacyFolder, Location::xdgDataHome),
                         [](const auto& row) {
                             return row.param == Location::legacyFolder ? "LegacyPkiFolder" : "XdgDataHome";
                         });

TEST(KeychainTrustPem, DecodesTheBodyByTheReadingRule) {
    const std::vector<unsigned char> bytes = {0x00, 0x01, 0x02, 0x03, 0xfe};
    auto check = [&](const std::string& text, bool decodes) {
        SCOPED_TRACE(text);
        auto decoded = KeychainTrust::decodePem(text);
        ASSERT_EQ(decoded.has_value(), decodes);
        if (decodes) {
            EXPECT_EQ(*decoded, bytes);
        }
    };
    check("-----BEGIN CERTIFICATE-----\nAAECA/4=\n-----END CERTIFICATE-----\n", true);
    check("AAECA/4=", true);
    check("-----BEGIN X-----\nA\nAE\nCA/\n4=\n\n\n-----END X-----", true);
    check("\n\nAAEC\n\nA/4=\n", true);
    check("-----BEGIN CERTIFICATE-----\r\nAAECA/4=\r\n-----END CERTIFICATE-----\r\n", false);
    check("AAECA/4=\r", false);
    check("AAE*A/4=", false);
    check(" AAECA/4=", false);
    check("AAECA/4", false);
    check("AAECA/4==", false);
    check("AAE=A/4=", false);
    check("----BEGIN X-----\nAAECA/4=", false);
    check("AAECA-4=", false);
    EXPECT_EQ(KeychainTrust::decodePem("-----BEGIN X-----\n-----END X-----\n"), std::vector<unsigned char>{});
}

TEST(KeychainTrustFailure, DescribesTheStepAndTheStatus) {
    auto check = [](std::int32_t status, const std::string& expected) {
        KeychainTrust::Failure failure("Finding the CA", status);
        EXPECT_EQ(failure.step, "Finding the CA");
        EXPECT_EQ(failure.status, status);
        EXPECT_EQ(std::string(failure.what()), "Finding the CA: " + expected);
    };
    check(-25299, "The certificate is already in the database.");
    check(-25300, "The certificate isn't in the database.");
    check(-26275, "The file doesn't hold a certificate that can be decoded.");
    check(-8177, "The security password entered is incorrect.");
    check(12345, "OSStatus 12345");
    check(-1, "OSStatus -1");
    check(5, "OSStatus 5");
}

} // namespace
