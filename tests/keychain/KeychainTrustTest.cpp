/*
 * Tests KeychainTrust's trust, untrust and isTrusted against a real NSS database in a temporary
 * HOME, checked through the CertUtil support wrapper. Every database test runs twice, once with an
 * existing empty ~/.pki/nssdb and once with no database yet under the XDG data folder. The fixture
 * pairs a CA with a namesake that has the same subject but another key, so the tests can tell
 * matching by certificate from matching by name. Failures are KeychainTrust::Failure values that
 * carry a step and a status. Separate tests pin the PEM reading rule and the text each Failure
 * status gives.
 */
#include "system/mac/KeychainTrust.hpp"

#include "support/CertUtil.hpp"
#include "support/TemporaryHome.hpp"
#include "support/TestAuthority.hpp"
#include "system/host/Locations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
namespace KeychainTrust = quibex::KeychainTrust;
namespace support = quibex::testing;
using ::testing::HasSubstr;

namespace {

using support::CertUtil;
using support::Listed;

// Each value makes one run of every KeychainTrustDatabase test, and the lambda at
// INSTANTIATE_TEST_SUITE_P turns it into that run's name.
enum class Location { legacyFolder, xdgDataHome };

// A temporary HOME with a CA and a second certificate that has the same subject but another key. With
// legacyFolder, ~/.pki/nssdb already holds an empty database, as Chromium leaves it; with xdgDataHome
// there is no database anywhere yet.
class KeychainTrustDatabase : public ::testing::TestWithParam<Location> {
protected:
    // Both certificates exist before any database does. The last check ties the chosen path to
    // Locations::fromEnvironment() under the HOME that TemporaryHome set, so a mismatch shows up
    // here rather than as confusing failures later.
    void SetUp() override {
        certificates = home.path() / "certificates";
        fs::create_directories(certificates);
        ca = makeCertificate("ca", true);
        // The twin is not an authority, but it has the subject "Quibex Test CA", so certutil
        // treats it as the namesake of the CA.
        twin = makeCertificate("twin", false);
        if (GetParam() == Location::legacyFolder) {
            database = home.path() / ".pki" / "nssdb";
            CertUtil(database).create();
        } else {
            database = home.path() / ".local" / "share" / "pki" / "nssdb";
        }
        // The database main picks for this HOME, which every call below is given.
        EXPECT_EQ(quibex::Locations::fromEnvironment().nssDatabase, database);
    }

    fs::path makeCertificate(const std::string& name, bool authority) {
        return support::selfSignedCertificate(certificates, name, "Quibex Test CA", authority);
    }

    // This is the first PEM body in the file. Comparing it with the bodies certutil holds tells
    // which exact certificate is stored, whatever its nickname.
    std::string body(const fs::path& pem) const { return support::pemBodies(support::readFile(pem)).at(0); }

    CertUtil certutil() const { return CertUtil(database); }

    // Nothing was created where there was no database, and an existing one is still empty.
    void expectDatabaseUntouched() const {
        if (GetParam() == Location::xdgDataHome) {
            // The check is on the parent folder, so not even the pki folder above nssdb may have
            // been made.
            EXPECT_FALSE(fs::exists(database.parent_path()));
        } else {
            EXPECT_THAT(certutil().list(), ::testing::IsEmpty());
        }
    }

    support::TemporaryHome home;
    fs::path certificates, ca, twin, database;
};

TEST_P(KeychainTrustDatabase, TrustAddsTheCertificateAsARootForEveryUseAndTwiceIsHarmless) {
    EXPECT_FALSE(KeychainTrust::isTrusted(database, ca));
    KeychainTrust::trust(database, ca);
    EXPECT_THAT(certutil().list(), ::testing::ElementsAre(Listed{"Quibex Test CA", "CT,C,C"}));
    EXPECT_TRUE(KeychainTrust::isTrusted(database, ca));
    // The twin shares the CA's subject but is not trusted, so isTrusted must go by the certificate
    // itself and not by its name.
    EXPECT_FALSE(KeychainTrust::isTrusted(database, twin));

    // A second trust must leave a single entry: the body set has exactly one element, with no
    // second copy under another nickname.
    KeychainTrust::trust(database, ca);
    EXPECT_THAT(certutil().list(), ::testing::ElementsAre(Listed{"Quibex Test CA", "CT,C,C"}));
    EXPECT_EQ(certutil().certificates(), std::set<std::string>{body(ca)});

    if (GetParam() == Location::xdgDataHome) {
        // Only when trust had to create the database is its folder checked to be owner-only (rwx
        // for the owner, nothing for others).
        EXPECT_EQ(fs::status(database).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST_P(KeychainTrustDatabase, TrustCompletesACertificateThatIsThereWithoutTrust) {
    // The CA is already stored with empty trust ",,". Trust must keep that entry and its nickname
    // and fill in the trust, not add a second copy.
    certutil().add(ca, "Added Elsewhere", ",,");
    EXPECT_FALSE(KeychainTrust::isTrusted(database, ca));
    KeychainTrust::trust(database, ca);
    EXPECT_THAT(certutil().list(), ::testing::ElementsAre(Listed{"Added Elsewhere", "CT,C,C"}));
    EXPECT_TRUE(KeychainTrust::isTrusted(database, ca));
}

TEST_P(KeychainTrustDatabase, UntrustDeletesTheExactCertificateAndLeavesItsNamesake) {
    // The twin takes the subject as its nickname first, so the CA added next must get a different
    // one.
    certutil().add(twin, "Quibex Test CA", "CT,,");
    KeychainTrust::trust(database, ca);
    auto listed = certutil().list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_THAT(listed, ::testing::Contains(Listed{"Quibex Test CA", "CT,,"}));
    // The name was taken by the other certificate, so ours got one of its own.
    EXPECT_THAT(listed, ::testing::Contains(Listed{"Quibex Test CA #2", "CT,C,C"}));

    // Untrust removes the CA by matching the certificate, although it sits under "#2". The twin,
    // which has the plain name, must survive.
    KeychainTrust::untrust(database, ca);
    EXPECT_THAT(certutil().list(), ::testing::ElementsAre(Listed{"Quibex Test CA", "CT,,"}));
    EXPECT_EQ(certutil().certificates(), std::set<std::string>{body(twin)});
    EXPECT_FALSE(KeychainTrust::isTrusted(database, ca));
    // The twin's "CT,," counts as trusted here, so isTrusted reports true for trust it did not
    // add.
    EXPECT_TRUE(KeychainTrust::isTrusted(database, twin));
}

TEST_P(KeychainTrustDatabase, UntrustDeletesACertificateThatHasNoTrust) {
    certutil().add(ca, "Added Elsewhere", ",,");
    KeychainTrust::untrust(database, ca);
    EXPECT_THAT(certutil().list(), ::testing::IsEmpty());
}

TEST_P(KeychainTrustDatabase, UntrustWithNothingThereSucceedsAndCreatesNothing) {
    // With no database and no certificate, untrust is a no-op rather than an error.
    EXPECT_NO_THROW(KeychainTrust::untrust(database, ca));
    expectDatabaseUntouched();
    EXPECT_FALSE(KeychainTrust::isTrusted(database, ca));
}

TEST_P(KeychainTrustDatabase, AnUndecodableFileFailsBeforeTheDatabaseIsTouched) {
    // The crlf copy turns every line end into "\r\n", which the PEM rule rejects (see the checks
    // in DecodesTheBodyByTheReadingRule).
    const std::string pem = support::readFile(ca);
    std::string crlf;
    for (char c : pem)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string foreign = pem;
    // Ten characters past the first newline falls inside the Base64 body, because the first line
    // is the BEGIN marker. The '*' puts a character outside the alphabet there.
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
        // Both operations must fail at the same step with the same status, and that must happen
        // before any database work, as expectDatabaseUntouched checks below.
        for (auto operation : {&KeychainTrust::trust, &KeychainTrust::untrust}) {
            try {
                operation(database, bad);
                ADD_FAILURE() << "no failure";
            } catch (const KeychainTrust::Failure& failure) {
                EXPECT_EQ(failure.step, "Reading the CA");
                EXPECT_EQ(failure.status, -26275);
            }
        }
        // isTrusted reports false for an undecodable file instead of throwing.
        EXPECT_FALSE(KeychainTrust::isTrusted(database, bad));
        expectDatabaseUntouched();
    }
}

TEST_P(KeychainTrustDatabase, AnUnreadableFileGivesTheFileError) {
    const fs::path missing = certificates / "missing.pem";
    // A file that cannot be read gives std::system_error, not a KeychainTrust::Failure.
    EXPECT_THROW(KeychainTrust::trust(database, missing), std::system_error);
    EXPECT_THROW(KeychainTrust::untrust(database, missing), std::system_error);
    EXPECT_FALSE(KeychainTrust::isTrusted(database, missing));

    const fs::path latin1 = certificates / "latin1.pem";
    // A body with non-ASCII bytes also gives std::system_error rather than the decoding Failure,
    // and it too must leave the database untouched.
    support::writeFile(latin1, "-----BEGIN CERTIFICATE-----\n\xe9t\xe9\n-----END CERTIFICATE-----\n");
    EXPECT_THROW(KeychainTrust::trust(database, latin1), std::system_error);
    expectDatabaseUntouched();
}

TEST_P(KeychainTrustDatabase, APasswordLockedDatabaseFailsWithNssMessageInsteadOfPrompting) {
    // Removing the folder clears the empty legacy database, or does nothing in the XDG case, so a
    // password-protected database can be created in its place.
    fs::remove_all(database);
    const fs::path passwordFile = home.path() / "password";
    support::writeFile(passwordFile, "a password\n");
    certutil().create(passwordFile);
    certutil().add(ca, "Added Elsewhere", "CT,,", passwordFile);

    // Each operation reports its own step. The message is that step followed by NSS's own text,
    // which shows that the operation failed instead of waiting for a password.
    for (auto [operation, step] : {std::pair{&KeychainTrust::trust, "Adding the CA"},
                                   std::pair{&KeychainTrust::untrust, "Removing trust"}}) {
        try {
            operation(database, ca);
            ADD_FAILURE() << step << ": no failure";
        } catch (const KeychainTrust::Failure& failure) {
            EXPECT_EQ(failure.step, step);
            EXPECT_LT(failure.status, 0);
            EXPECT_EQ(std::string(failure.what()),
                      std::string(step) + ": The security password entered is incorrect.");
        }
    }
    // The locked database keeps its existing entry unchanged.
    EXPECT_THAT(certutil().list(), ::testing::ElementsAre(Listed{"Added Elsewhere", "CT,,"}));
    // isTrusted still answers true on the locked database, because "CT,," counts as trusted here
    // just as it does for the twin above.
    EXPECT_TRUE(KeychainTrust::isTrusted(database, ca));
}

TEST_P(KeychainTrustDatabase, TwoThreadsTrustAtOnce) {
    // Each thread stores its exception, and the exceptions are rethrown only after both joins, so
    // a failure inside a thread becomes a test failure on the main thread instead of terminating
    // the program.
    std::exception_ptr errors[2];
    const fs::path pems[2] = {ca, twin};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            try {
                KeychainTrust::trust(database, pems[i]);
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
    // Both certificates share the subject, so whichever thread writes second must get the "#2"
    // nickname. Neither write may be lost.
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
    // These five bytes are what every accepted text below must decode to. Five bytes take eight
    // Base64 characters ending in one "=", as in "AAECA/4=".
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
    // Marker lines with any label, the body split at any point, and blank lines are all accepted.
    check("-----BEGIN X-----\nA\nAE\nCA/\n4=\n\n\n-----END X-----", true);
    check("\n\nAAEC\n\nA/4=\n", true);
    // A carriage return anywhere is rejected, including at the end of the text.
    check("-----BEGIN CERTIFICATE-----\r\nAAECA/4=\r\n-----END CERTIFICATE-----\r\n", false);
    check("AAECA/4=\r", false);
    check("AAE*A/4=", false);
    // A leading space, a missing or extra "=", padding in the middle, a header with only four
    // dashes, and "-" in place of "/" each make decoding fail.
    check(" AAECA/4=", false);
    check("AAECA/4", false);
    check("AAECA/4==", false);
    check("AAE=A/4=", false);
    check("----BEGIN X-----\nAAECA/4=", false);
    check("AAECA-4=", false);
    // Markers with nothing between them decode to an empty byte vector, not to a failure.
    EXPECT_EQ(KeychainTrust::decodePem("-----BEGIN X-----\n-----END X-----\n"), std::vector<unsigned char>{});
}

TEST(KeychainTrustFailure, DescribesTheStepAndTheStatus) {
    // what() is "step: " followed by a sentence for a known status, or by "OSStatus" and the
    // number for any other status, whether positive or negative.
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
