#pragma once
// Trusting the Quibex app's root certificate in several NSS databases at once, the way a Linux
// desktop's browsers need it: the user's own database (Chrome, Chromium and other programs that
// read NSS) and each Firefox profile's. Every database is opened on its own through libnss in NSS's
// shared SQL format, so a browser that has it open at the same time keeps working.
//
// Each change reports to the command observer, per database and before it is made, the certutil
// command that would make the same change by hand. Synchronous and stateless; callers keep trust and
// untrust off the main thread and never run them at the same time.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quibex::NssDatabaseTrust {

struct Database {
    std::string place;            // how the user knows it: "your NSS database", "Firefox profile “…”"
    std::filesystem::path folder; // the folder holding cert9.db
    // For a sandboxed browser's profile, the sandbox's folder: the database is used only when the
    // folder, opened, is inside it and holds its own files (see ConfinedFolder). Empty: the user's own.
    std::filesystem::path confinement{};
    bool operator==(const Database&) const = default;
};

// The user's database at `userDatabase`, then the database of every Firefox profile listed under
// `home` or `configHome` (FirefoxProfiles::find). Blocks on the file system: keep it off the main thread.
std::vector<Database> desktopDatabases(const std::filesystem::path& home,
                                       const std::filesystem::path& configHome,
                                       const std::filesystem::path& userDatabase);

// The certutil commands for the same changes, quoted as every displayed command line is.
std::string addCommand(const Database& database, const std::string& nickname, const std::string& trustFlags,
                       const std::filesystem::path& pem);
std::string deleteCommand(const Database& database, const std::string& nickname);

// One or more databases could not be changed; the text names each and why. The others were changed.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Adds the certificate to every database (creating a missing one, empty and without a password) and
// gives it exactly `trustFlags` (certutil's notation). Throws what KeychainTrust::readCertificate
// throws before touching anything, or Failure after trying every database.
void trust(const std::filesystem::path& pem, const std::vector<Database>& databases,
           const std::string& trustFlags);

// Deletes the certificate, by its exact bytes, from every database that holds it; a certificate that
// only shares its name stays. Databases that do not exist are not created. Throws as trust does.
void untrust(const std::filesystem::path& pem, const std::vector<Database>& databases);

// Which databases trust the certificate as an issuer of TLS server certificates, and which do not
// (missing databases, unreadable files and a sandbox's database that is not its own included).
struct State {
    std::vector<std::string> trusting;
    std::vector<std::string> lacking;
    // Every database found trusts it.
    bool trusted() const { return !trusting.empty() && lacking.empty(); }
    bool operator==(const State&) const = default;
};
State state(const std::filesystem::path& pem, const std::vector<Database>& databases) noexcept;

} // namespace quibex::NssDatabaseTrust
