/*
 * Wraps libnss3 around one database per NssTrustStore object. Its State takes a process-wide mutex
 * before anything opens NSS, and releases it only after the slot is freed and the context is shut
 * down. The constructor stores failures in openStatus instead of throwing, except for a folder it
 * can't make. The query methods return false when the open failed. Certificates are always looked
 * up by their DER bytes in the internal key slot. listCertificates keeps a reference to each
 * listed certificate so deleteListed can later remove one by index.
 */
#include "system/host/NssTrustStore.hpp"

#include "system/host/AtomicFile.hpp"
#include "system/host/TrustStatus.hpp"

#include <cert.h>
#include <certdb.h>
#include <mutex>
#include <nss.h>
#include <nssutil.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>

namespace fs = std::filesystem;

namespace quibex {
namespace {

namespace Status = TrustStatus;

// NSS keeps process-wide state (the default certificate database, the internal slot, the password
// callback), so one store at a time.
std::mutex& storeMutex() {
    // A function-local static is created on first use, whichever thread gets there first.
    static std::mutex mutex;
    return mutex;
}

// The helper has no way to ask for a password: refusing makes a locked database fail instead of waiting.
char* refusePassword(PK11SlotInfo*, PRBool, void*) {
    // Returning null gives NSS no password, so login fails at once.
    return nullptr;
}

// No built-in root list and no module database are loaded, and memory is favoured over speed.
constexpr PRUint32 openFlags = NSS_INIT_NOROOTINIT | NSS_INIT_NOMODDB | NSS_INIT_OPTIMIZESPACE;

std::int32_t lastError() {
    PRErrorCode code = PORT_GetError();
    // Falls back to a generic library failure so that a failure is never reported as 0, which
    // means success.
    return code != 0 ? code : SEC_ERROR_LIBRARY_FAILURE;
}

struct CertificateRelease {
    void operator()(CERTCertificate* certificate) const { CERT_DestroyCertificate(certificate); }
};
using CertificatePointer = std::unique_ptr<CERTCertificate, CertificateRelease>;

struct ListRelease {
    void operator()(CERTCertList* list) const { CERT_DestroyCertList(list); }
};
using ListPointer = std::unique_ptr<CERTCertList, ListRelease>;

struct CharRelease {
    void operator()(char* text) const { PORT_Free(text); }
};

// The item points into the caller's bytes, so it is valid only while `der` is.
SECItem itemOf(std::span<const unsigned char> der) {
    // NSS takes a non-const item but only reads it.
    return SECItem{siDERCertBuffer, const_cast<unsigned char*>(der.data()),
                   static_cast<unsigned int>(der.size())};
}

// The flags someone set: trusted or distrusted as a peer, trusted as an issuer. NSS adds others by itself
// (a CA certificate without any trust still reads as a valid CA), so those do not count.
constexpr unsigned int ownTrustFlags =
    CERTDB_TERMINAL_RECORD | CERTDB_TRUSTED | CERTDB_TRUSTED_CA | CERTDB_TRUSTED_CLIENT_CA;

// Trust counts as set if any of the three usages (TLS, email, object signing) carries one of the
// flags above.
bool hasOwnFlags(const CERTCertTrust& trust) {
    return ((trust.sslFlags | trust.emailFlags | trust.objectSigningFlags) & ownTrustFlags) != 0;
}

} // namespace

// `lock` is the first member, so the mutex is taken before anything else, and released only after
// the destructor body and the other members are done.
struct NssTrustStore::State {
    std::unique_lock<std::mutex> lock{storeMutex()};
    NSSInitContext* context = nullptr;
    PK11SlotInfo* slot = nullptr;
    // Holds the first failure from opening; stays 0 when everything opened.
    std::int32_t openStatus = 0;
    // Each listed certificate has its own reference, so deleteListed still has it after the list
    // that produced it is freed.
    std::vector<CertificatePointer> listed;

    // The store's own copy of a certificate, or null when it is not in the database.
    CertificatePointer find(std::span<const unsigned char> der) const {
        SECItem item = itemOf(der);
        // Returns null both when the certificate is absent and when the DER can't be decoded.
        return CertificatePointer(PK11_FindCertFromDERCertItem(slot, &item, nullptr));
    }

    bool nicknameTaken(const std::string& nickname) const {
        ListPointer holders(PK11_FindCertsFromNickname(nickname.c_str(), nullptr));
        // Any certificate NSS finds under that nickname makes it taken.
        return holders && !PR_CLIST_IS_EMPTY(&holders->list);
    }

    ~State() {
        // Certificate references are dropped before the slot is freed and NSS is shut down.
        listed.clear();
        if (slot)
            PK11_FreeSlot(slot);
        if (context)
            NSS_ShutdownContext(context);
    }
};

std::optional<std::string> NssTrustStore::decodeCommonName(std::span<const unsigned char> der) {
    // Uses the same mutex as the stores, since it also initialises NSS.
    std::lock_guard lock(storeMutex());
    // A context without databases gives the decoder its certificate cache and nothing else.
    NSSInitContext* context =
        NSS_InitContext("", "", "", "", nullptr, openFlags | NSS_INIT_READONLY | NSS_INIT_NOCERTDB);
    if (!context)
        return std::nullopt;
    std::optional<std::string> commonName;
    {
        SECItem item = itemOf(der);
        CertificatePointer certificate(
            CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
        if (certificate) {
            // NSS allocates the name, and PORT_Free releases it.
            std::unique_ptr<char, CharRelease> name(CERT_GetCommonName(&certificate->subject));
            commonName = name ? std::string(name.get()) : std::string();
        }
    }
    // The inner block has already destroyed the certificate, before its context shuts down.
    NSS_ShutdownContext(context);
    return commonName;
}

std::optional<std::string> NssTrustStore::errorMessage(std::int32_t code) {
    // NSS error codes are negative, so 0 and positive numbers are not its codes.
    if (code >= 0)
        return std::nullopt;
    // The tables normally arrive with the first NSS_Init; a message may be wanted before that.
    NSS_InitializePRErrorTable();
    // An unknown code has no name and gets no message.
    if (PR_ErrorToName(code) == nullptr)
        return std::nullopt;
    const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    return std::string(text);
}

bool NssTrustStore::exists(const fs::path& folder) {
    std::error_code error;
    // cert9.db is the file an sql: format database keeps its certificates in.
    return fs::is_regular_file(folder / "cert9.db", error);
}

// make_unique<State> blocks until any other open store or decode has finished. If createFolders
// throws, the State is destroyed and the mutex is released.
NssTrustStore::NssTrustStore(const fs::path& folder, Access access) : m_state(std::make_unique<State>()) {
    if (access == Access::readWrite)
        createFolders(folder, 0700);
    PK11_SetPasswordFunc(refusePassword);
    // The "sql:" prefix selects the SQLite database format.
    const std::string directory = "sql:" + folder.string();
    const PRUint32 flags = openFlags | (access == Access::readOnly ? NSS_INIT_READONLY : 0);
    m_state->context = NSS_InitContext(directory.c_str(), "", "", "", nullptr, flags);
    // No context means no slot either; later calls depend on openStatus being checked first.
    if (!m_state->context) {
        m_state->openStatus = lastError();
        return;
    }
    m_state->slot = PK11_GetInternalKeySlot();
    if (!m_state->slot) {
        m_state->openStatus = lastError();
        return;
    }
    // A new database gets an empty password, so that it counts as set up for every NSS program.
    if (access == Access::readWrite && PK11_NeedUserInit(m_state->slot) &&
        PK11_InitPin(m_state->slot, "", "") != SECSuccess)
        m_state->openStatus = lastError();
}

NssTrustStore::~NssTrustStore() = default;

std::int32_t NssTrustStore::openStatus() const {
    return m_state->openStatus;
}

std::int32_t NssTrustStore::logIn() {
    // Nothing to do when no login is needed, or when it already happened.
    if (!PK11_NeedLogin(m_state->slot) || PK11_IsLoggedIn(m_state->slot, nullptr))
        return Status::success;
    // The password request goes to refusePassword, so a database with a real password fails here.
    if (PK11_Authenticate(m_state->slot, PR_TRUE, nullptr) != SECSuccess)
        return lastError();
    return Status::success;
}

std::int32_t NssTrustStore::add(std::span<const unsigned char> der, const std::string& nickname) {
    // A certificate already present is reported before any import is attempted.
    if (m_state->find(der))
        return Status::duplicateItem;
    SECItem item = itemOf(der);
    CertificatePointer certificate(
        CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
    if (!certificate)
        return lastError();
    // Example: "Quibex CA" already used by a different certificate becomes "Quibex CA #2", or "#3"
    // when that is taken too.
    const std::string unique = nicknameFor(der, nickname);
    // PR_FALSE imports without trust; trust is set separately through setTrust.
    if (PK11_ImportCert(m_state->slot, certificate.get(), CK_INVALID_HANDLE, unique.c_str(), PR_FALSE) !=
        SECSuccess)
        return lastError();
    return Status::success;
}

std::string NssTrustStore::nicknameFor(std::span<const unsigned char> der, const std::string& nickname) {
    if (m_state->openStatus == Status::success) {
        // A certificate already stored keeps its existing nickname rather than getting a new one.
        if (CertificatePointer certificate = m_state->find(der); certificate && certificate->nickname) {
            // Outside the default database NSS names certificates "<token>:<nickname>".
            std::string stored = certificate->nickname;
            const std::string token = std::string(PK11_GetTokenName(m_state->slot)) + ":";
            // Example: token "T" and stored "T:Quibex CA" give "Quibex CA".
            if (stored.starts_with(token))
                stored.erase(0, token.size());
            return stored;
        }
    }
    std::string unique = nickname;
    // When the store did not open, no name can be checked and `nickname` comes back unchanged.
    for (int suffix = 2; m_state->openStatus == Status::success && m_state->nicknameTaken(unique); ++suffix)
        unique = nickname + " #" + std::to_string(suffix);
    return unique;
}

bool NssTrustStore::needsPassword() {
    // False when the store did not open, since no login can be tried then.
    return m_state->openStatus == Status::success && PK11_NeedLogin(m_state->slot) &&
           !PK11_IsLoggedIn(m_state->slot, nullptr);
}

std::int32_t NssTrustStore::trustAsRoot(std::span<const unsigned char> der) {
    // TLS gets C and T, while email and object signing get C.
    return setTrust(der, "CT,C,C");
}

std::int32_t NssTrustStore::setTrust(std::span<const unsigned char> der, const std::string& flags) {
    CertificatePointer certificate = m_state->find(der);
    if (!certificate)
        return Status::itemNotFound;
    CERTCertTrust trust{};
    // The text is decoded into all three usages at once, so the new trust replaces every earlier
    // flag.
    if (CERT_DecodeTrustString(&trust, flags.c_str()) != SECSuccess)
        return lastError();
    if (CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), certificate.get(), &trust) != SECSuccess)
        return lastError();
    return Status::success;
}

std::int32_t NssTrustStore::removeTrust(std::span<const unsigned char> der) {
    CertificatePointer certificate = m_state->find(der);
    CERTCertTrust current{};
    // A certificate without trust flags of its own counts as absent, so removing twice gives
    // itemNotFound the second time.
    if (!certificate || CERT_GetCertTrust(certificate.get(), &current) != SECSuccess || !hasOwnFlags(current))
        return Status::itemNotFound;
    CERTCertTrust none{};
    // An empty trust record clears every usage.
    if (CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), certificate.get(), &none) != SECSuccess)
        return lastError();
    return Status::success;
}

bool NssTrustStore::hasOwnTrust(std::span<const unsigned char> der) {
    if (m_state->openStatus != Status::success)
        return false;
    CertificatePointer certificate = m_state->find(der);
    CERTCertTrust trust{};
    return certificate && CERT_GetCertTrust(certificate.get(), &trust) == SECSuccess && hasOwnFlags(trust);
}

bool NssTrustStore::trustsForTls(std::span<const unsigned char> der) {
    if (m_state->openStatus != Status::success)
        return false;
    CertificatePointer certificate = m_state->find(der);
    CERTCertTrust trust{};
    // Only the TLS usage with the trusted-CA flag counts; email or object-signing trust alone does
    // not.
    return certificate && CERT_GetCertTrust(certificate.get(), &trust) == SECSuccess &&
           (trust.sslFlags & CERTDB_TRUSTED_CA) != 0;
}

std::int32_t NssTrustStore::listCertificates(std::vector<std::vector<unsigned char>>& certificates) {
    // Both lists are cleared together, so index i means the same certificate in each.
    certificates.clear();
    m_state->listed.clear();
    ListPointer list(PK11_ListCertsInSlot(m_state->slot));
    if (!list)
        return lastError();
    // NSS's own list macros cast in C style; the node starts with its link, so walk the links.
    for (PRCList* link = PR_LIST_HEAD(&list->list); link != &list->list; link = PR_NEXT_LINK(link)) {
        // The link is the node's first member, so the link's address is the node's address.
        const CERTCertListNode* node = reinterpret_cast<const CERTCertListNode*>(link);
        const SECItem& der = node->cert->derCert;
        certificates.emplace_back(der.data, der.data + der.len);
        // CERT_DupCertificate adds a reference that lives until `listed` is cleared, beyond the
        // lifetime of `list`.
        m_state->listed.emplace_back(CERT_DupCertificate(node->cert));
    }
    return Status::success;
}

std::int32_t NssTrustStore::deleteListed(std::size_t index) {
    // With three listed certificates, index 3 and above give itemNotFound.
    if (index >= m_state->listed.size())
        return Status::itemNotFound;
    // Deletes the certificate from the database permanently, not just from memory.
    if (SEC_DeletePermCertificate(m_state->listed[index].get()) != SECSuccess)
        return lastError();
    return Status::success;
}

} // namespace quibex
