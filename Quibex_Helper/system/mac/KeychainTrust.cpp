/*
 * Carries out trust changes on an NSS database through NssTrustStore, turning each status other
 * than success into a Failure tagged with the failing step. trust and untrust open the store
 * read-write and log in before changing anything. isTrusted opens it read-only and turns any
 * exception into false. Each function reads the certificate file first, so a bad PEM fails before
 * the database is touched.
 */
#include "system/mac/KeychainTrust.hpp"

#include "system/host/NssTrustStore.hpp"

namespace fs = std::filesystem;

namespace quibex::KeychainTrust {
namespace {

// The name the certificate shows under when its subject has no common name.
constexpr std::string_view fallbackNickname = "Quibex Root CA";

void require(std::string_view step, std::int32_t status) {
    if (status != Status::success)
        throw Failure(std::string(step), status);
}

std::string nicknameFor(const Certificate& certificate) {
    return certificate.commonName.empty() ? std::string(fallbackNickname) : certificate.commonName;
}

} // namespace

void trust(const fs::path& database, const fs::path& pem) {
    const Certificate certificate = readCertificate(pem);
    NssTrustStore store(database, NssTrustStore::Access::readWrite);
    require(Step::adding, store.openStatus());
    require(Step::adding, store.logIn());
    // A duplicate is accepted, so trusting an already added certificate still goes on to set its
    // root trust.
    const std::int32_t added = store.add(certificate.der, nicknameFor(certificate));
    if (added != Status::duplicateItem)
        require(Step::adding, added);
    require(Step::trusting, store.trustAsRoot(certificate.der));
}

void untrust(const fs::path& database, const fs::path& pem) {
    const Certificate certificate = readCertificate(pem);
    // No database holds no certificate; opening one here would only create it.
    if (!NssTrustStore::exists(database))
        return;
    NssTrustStore store(database, NssTrustStore::Access::readWrite);
    require(Step::removingTrust, store.openStatus());
    require(Step::removingTrust, store.logIn());
    const std::int32_t removed = store.removeTrust(certificate.der);
    // itemNotFound is accepted, so a certificate that has no trust of its own still has its copies
    // deleted below.
    if (removed != Status::itemNotFound)
        require(Step::removingTrust, removed);
    std::vector<std::vector<unsigned char>> listed;
    require(Step::finding, store.listCertificates(listed));
    // By exact bytes only: another certificate with the same name is not ours to delete.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i] == certificate.der)
            require(Step::deleting, store.deleteListed(i));
    }
}

bool isTrusted(const fs::path& database, const fs::path& pem) noexcept {
    try {
        const Certificate certificate = readCertificate(pem);
        if (!NssTrustStore::exists(database))
            return false;
        NssTrustStore store(database, NssTrustStore::Access::readOnly);
        return store.hasOwnTrust(certificate.der);
    } catch (...) {
        return false;
    }
}

} // namespace quibex::KeychainTrust
