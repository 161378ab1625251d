/*
 * Lists the NSS databases a Linux desktop uses and adds, removes or checks one certificate in each
 * of them. desktopDatabases puts the user's database first, then each Firefox profile with its
 * sandbox as the confinement. trust and untrust read the certificate once. For each database they
 * open its folder through OpenedFolder, report the matching certutil command and make the change
 * through NssTrustStore. A failing database is recorded and the loop goes on, so one Failure
 * naming all of them comes at the end. state never throws and puts each database's place in either
 * trusting or lacking.
 */
#include "system/desktop/NssDatabaseTrust.hpp"

#include "system/CertificateFile.hpp"
#include "system/Shell.hpp"
#include "system/host/ConfinedFolder.hpp"
#include "system/desktop/FirefoxProfiles.hpp"
#include "system/host/NssTrustStore.hpp"

#include <optional>

namespace fs = std::filesystem;

namespace quibex::NssDatabaseTrust {
namespace {

namespace Status = CertificateFile::Status;

// The name the certificate shows under when its subject has no common name.
constexpr const char* fallbackNickname = "Quibex Root CA";

// The nickname is only the name NSS shows. An empty commonName gives "Quibex Root CA"; otherwise
// the subject's common name is used as it is.
std::string nicknameOf(const CertificateFile::Certificate& certificate) {
    return certificate.commonName.empty() ? std::string(fallbackNickname) : certificate.commonName;
}

// For example, place "your NSS database" with folder /x/nssdb gives "your NSS database
// (/x/nssdb)", the form every message here uses.
std::string where(const Database& database) {
    return database.place + " (" + database.folder.string() + ")";
}

std::string passwordProtected(const Database& database) {
    return where(database) +
           " is protected by a password; the helper does not ask for it, so it was left as it was. The "
           "command above makes the change there and asks for the password.";
}

std::string failed(const Database& database, std::int32_t status) {
    return "Couldn't change " + where(database) + ": " + CertificateFile::statusMessage(status);
}

// The files of an NSS database in the shared SQL format, with the journals SQLite writes beside them.
const std::vector<std::string> databaseFiles{"cert9.db",        "key4.db",      "cert9.db-journal",
                                             "key4.db-journal", "cert9.db-wal", "key4.db-wal"};

// The folder NSS is given for a database: a sandbox's profile through the folder held open and
// checked, so that neither a link inside it nor the folder swapped after the check leads elsewhere.
class OpenedFolder {
public:
    // With a confinement the folder is opened through ConfinedFolder, which is given the
    // database's file names and may throw. NSS then gets the path that ConfinedFolder returns
    // instead of the listed folder. Each caller declares the OpenedFolder before its
    // NssTrustStore, so the folder outlives the store that uses its path.
    explicit OpenedFolder(const Database& database) {
        if (!database.confinement.empty())
            m_confined.emplace(database.folder, database.confinement, databaseFiles);
        m_path = m_confined ? m_confined->path() : database.folder;
    }
    const fs::path& path() const { return m_path; }

private:
    std::optional<ConfinedFolder> m_confined;
    fs::path m_path;
};

// Joins the messages with single spaces, so "A." and "B." become "A. B.". Returns without throwing
// when there are none.
void throwIfAny(const std::vector<std::string>& failures) {
    if (failures.empty())
        return;
    std::string text;
    for (const std::string& failure : failures)
        text += (text.empty() ? "" : " ") + failure;
    throw Failure(text);
}

} // namespace

// The user's database has no confinement. A profile's place gains its installation in brackets, so
// profile "default" from the snap becomes Firefox profile “default” (snap), and its folder and
// sandbox are copied from the profile.
std::vector<Database> desktopDatabases(const fs::path& home, const fs::path& configHome,
                                       const fs::path& userDatabase) {
    std::vector<Database> databases{{"your NSS database", userDatabase}};
    for (const FirefoxProfiles::Profile& profile : FirefoxProfiles::find(home, configHome)) {
        std::string place = "Firefox profile \u201C" + profile.name + "\u201D";
        if (!profile.installation.empty())
            place += " (" + profile.installation + ")";
        databases.push_back({std::move(place), profile.folder, profile.sandbox});
    }
    return databases;
}

// The sql: prefix names NSS's shared SQL format, and every argument, the nickname included, goes
// through Shell::quote.
std::string addCommand(const Database& database, const std::string& nickname, const std::string& trustFlags,
                       const fs::path& pem) {
    return Shell::quote({"certutil", "-d", "sql:" + database.folder.string(), "-A", "-n", nickname, "-t",
                         trustFlags, "-i", pem.string()});
}

std::string deleteCommand(const Database& database, const std::string& nickname) {
    return Shell::quote({"certutil", "-d", "sql:" + database.folder.string(), "-D", "-n", nickname});
}

// The certificate is read before the loop, so a bad PEM throws before any database is opened.
void trust(const fs::path& pem, const std::vector<Database>& databases, const std::string& trustFlags) {
    const CertificateFile::Certificate certificate = CertificateFile::readCertificate(pem);
    std::vector<std::string> failures;
    for (const Database& database : databases) {
        try {
            const OpenedFolder folder(database);
            NssTrustStore store(folder.path(), NssTrustStore::Access::readWrite);
            // The command is reported before the open status is checked, so a database that then
            // fails still shows the command for doing it by hand.
            Shell::report(addCommand(database, store.nicknameFor(certificate.der, nicknameOf(certificate)),
                                     trustFlags, pem));
            if (const std::int32_t opened = store.openStatus(); opened != Status::success) {
                failures.push_back(failed(database, opened));
                continue;
            }
            if (store.needsPassword()) {
                failures.push_back(passwordProtected(database));
                continue;
            }
            std::int32_t status = store.add(certificate.der, nicknameOf(certificate));
            // duplicateItem means the certificate is already there, and its trust is still set. An
            // existing entry therefore ends with exactly trustFlags.
            if (status == Status::success || status == Status::duplicateItem)
                status = store.setTrust(certificate.der, trustFlags);
            if (status != Status::success)
                failures.push_back(failed(database, status));
        } catch (const std::exception& error) {
            // An exception from the folder or the store becomes this database's failure, so the
            // remaining databases are still tried.
            failures.push_back("Couldn't change " + where(database) + ": " + error.what());
        }
    }
    throwIfAny(failures);
}

void untrust(const fs::path& pem, const std::vector<Database>& databases) {
    const CertificateFile::Certificate certificate = CertificateFile::readCertificate(pem);
    std::vector<std::string> failures;
    for (const Database& database : databases) {
        try {
            const OpenedFolder folder(database);
            // No database holds no certificate; opening one here would only create it.
            if (!NssTrustStore::exists(folder.path()))
                continue;
            // Reached only when the database's files exist, so opening read-write here never makes
            // a new database.
            NssTrustStore store(folder.path(), NssTrustStore::Access::readWrite);
            if (const std::int32_t opened = store.openStatus(); opened != Status::success) {
                failures.push_back(failed(database, opened));
                continue;
            }
            std::vector<std::vector<unsigned char>> listed;
            if (const std::int32_t status = store.listCertificates(listed); status != Status::success) {
                failures.push_back(failed(database, status));
                continue;
            }
            bool present = false;
            // Every listed DER is compared with ours. With no exact match the database is left
            // alone and no command is reported.
            for (const auto& der : listed)
                present = present || der == certificate.der;
            if (!present)
                continue;
            // Reported only for a database that holds the certificate, and before the password
            // check.
            Shell::report(
                deleteCommand(database, store.nicknameFor(certificate.der, nicknameOf(certificate))));
            if (store.needsPassword()) {
                failures.push_back(passwordProtected(database));
                continue;
            }
            // The trust goes first, so that a failed deletion leaves nothing trusted behind.
            if (const std::int32_t status = store.removeTrust(certificate.der);
                status != Status::success && status != Status::itemNotFound) {
                // Reached only for a status other than success or itemNotFound; a missing trust
                // entry is not a failure.
                failures.push_back(failed(database, status));
                continue;
            }
            // By exact bytes only: another certificate with the same name is not ours to delete.
            for (std::size_t i = 0; i < listed.size(); ++i) {
                // Indexes into the list read above and deletes each entry whose bytes equal ours.
                // The first failed deletion stops work on this database.
                if (listed[i] != certificate.der)
                    continue;
                if (const std::int32_t status = store.deleteListed(i); status != Status::success) {
                    failures.push_back(failed(database, status));
                    break;
                }
            }
        } catch (const std::exception& error) {
            failures.push_back("Couldn't change " + where(database) + ": " + error.what());
        }
    }
    throwIfAny(failures);
}

// Each database starts as lacking: a missing database, a ConfinedFolder refusal or a store without
// TLS trust all leave trusts false. Any other exception, such as a bad PEM or a failing store,
// reaches the outer catch.
State state(const fs::path& pem, const std::vector<Database>& databases) noexcept {
    State result;
    try {
        const CertificateFile::Certificate certificate = CertificateFile::readCertificate(pem);
        for (const Database& database : databases) {
            bool trusts = false;
            try {
                const OpenedFolder folder(database);
                if (NssTrustStore::exists(folder.path())) {
                    // Read-only, so a check never alters a database.
                    NssTrustStore store(folder.path(), NssTrustStore::Access::readOnly);
                    trusts = store.trustsForTls(certificate.der);
                }
            } catch (const ConfinedFolder::Refused&) {
            }
            (trusts ? result.trusting : result.lacking).push_back(database.place);
        }
    } catch (...) {
        // Drops what the loop had sorted so far and lists every database as lacking, so a failure
        // never gives a mixed answer and the function keeps its noexcept.
        result.trusting.clear();
        result.lacking.clear();
        for (const Database& database : databases)
            result.lacking.push_back(database.place);
    }
    return result;
}

} // namespace quibex::NssDatabaseTrust
