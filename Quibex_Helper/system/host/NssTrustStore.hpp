#pragma once
// The user's NSS certificate database, opened through libnss3 for the life of one object.
//
// Threads: only one store (or decode) is open in the process at a time; opening waits until the previous
// one has closed, so NSS is never initialised twice at once nor shared half-initialised between threads.
// Keep a store only for the length of one operation.
//
// Statuses: 0 on success, TrustStatus::duplicateItem / itemNotFound where noted, otherwise
// NSS's own error code (negative, as PORT_GetError reports it). Nothing here prompts for a password.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quibex {

class NssTrustStore {
public:
    enum class Access {
        readOnly,
        // Creates the folder (0700) and an empty database without a password when they are missing,
        // as `certutil -N --empty-password` would. Throws std::system_error when the folder can't be made.
        readWrite,
    };

    // Decodes DER bytes as a certificate without opening any database. Nullopt when they are not one;
    // otherwise the subject's common name (empty when it has none).
    static std::optional<std::string> decodeCommonName(std::span<const unsigned char> der);

    // NSS's message for one of its error codes; nullopt for any other number.
    static std::optional<std::string> errorMessage(std::int32_t code);

    // Whether a database (sql: format) exists in the folder.
    static bool exists(const std::filesystem::path& folder);

    NssTrustStore(const std::filesystem::path& folder, Access access);
    ~NssTrustStore();
    NssTrustStore(const NssTrustStore&) = delete;
    NssTrustStore& operator=(const NssTrustStore&) = delete;

    // 0 when the database opened; every other call below needs that.
    std::int32_t openStatus() const;

    // Logs in to a database that has a password. Without a way to ask, that fails with NSS's code
    // (SEC_ERROR_BAD_PASSWORD); 0 when no password is needed.
    std::int32_t logIn();

    // Adds the certificate under the nickname, or under "<nickname> #2", "#3", … when a different
    // certificate already uses it. duplicateItem when the certificate is already in the database.
    std::int32_t add(std::span<const unsigned char> der, const std::string& nickname);

    // Trusts the certificate as a root for every use (trust flags CT,C,C).
    std::int32_t trustAsRoot(std::span<const unsigned char> der);

    // Gives the certificate exactly these trust flags, in certutil's notation ("C,," trusts it as an
    // issuer of TLS server certificates and for nothing else). itemNotFound when it is absent.
    std::int32_t setTrust(std::span<const unsigned char> der, const std::string& flags);

    // Whether the database needs a password before anything can be changed in it.
    bool needsPassword();

    // The nickname the certificate has in the database, or the one add() would give it.
    std::string nicknameFor(std::span<const unsigned char> der, const std::string& nickname);

    // Clears the certificate's trust flags. itemNotFound when it is absent or has none.
    std::int32_t removeTrust(std::span<const unsigned char> der);

    // Whether the certificate is in the database with trust flags of its own.
    bool hasOwnTrust(std::span<const unsigned char> der);

    // Whether the certificate is in the database and trusted as an issuer of TLS server certificates.
    bool trustsForTls(std::span<const unsigned char> der);

    // The DER bytes of every certificate in the database, in the database's order. The store remembers
    // them, so that deleteListed(i) deletes exactly the i-th.
    std::int32_t listCertificates(std::vector<std::vector<unsigned char>>& certificates);
    std::int32_t deleteListed(std::size_t index);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quibex
