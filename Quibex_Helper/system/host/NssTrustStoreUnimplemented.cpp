/*
 * Stands in for the NSS certificate database where none can be used. Every member except the
 * destructor throws NotAvailable before doing anything, so a caller learns of the gap at its first
 * call, whether it opens a database, queries one or decodes a name. State is left empty because no
 * member keeps anything.
 */
#include "system/host/NssTrustStore.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex {
namespace {

// Being [[noreturn]] lets each member below that returns a value end with this call and no return
// statement.
[[noreturn]] void unavailable() {
    throw NotAvailable("An NSS certificate database");
}

} // namespace

struct NssTrustStore::State {};

std::optional<std::string> NssTrustStore::decodeCommonName(std::span<const unsigned char>) { unavailable(); }
std::optional<std::string> NssTrustStore::errorMessage(std::int32_t) { unavailable(); }
bool NssTrustStore::exists(const std::filesystem::path&) { unavailable(); }
NssTrustStore::NssTrustStore(const std::filesystem::path&, Access) { unavailable(); }
// Defaulted rather than throwing, because a destructor that throws ends the program.
NssTrustStore::~NssTrustStore() = default;
std::int32_t NssTrustStore::openStatus() const { unavailable(); }
std::int32_t NssTrustStore::logIn() { unavailable(); }
std::int32_t NssTrustStore::add(std::span<const unsigned char>, const std::string&) { unavailable(); }
std::int32_t NssTrustStore::trustAsRoot(std::span<const unsigned char>) { unavailable(); }
std::int32_t NssTrustStore::setTrust(std::span<const unsigned char>, const std::string&) { unavailable(); }
bool NssTrustStore::needsPassword() { unavailable(); }
std::string NssTrustStore::nicknameFor(std::span<const unsigned char>, const std::string&) { unavailable(); }
std::int32_t NssTrustStore::removeTrust(std::span<const unsigned char>) { unavailable(); }
bool NssTrustStore::hasOwnTrust(std::span<const unsigned char>) { unavailable(); }
bool NssTrustStore::trustsForTls(std::span<const unsigned char>) { unavailable(); }
std::int32_t NssTrustStore::listCertificates(std::vector<std::vector<unsigned char>>&) { unavailable(); }
std::int32_t NssTrustStore::deleteListed(std::size_t) { unavailable(); }

} // namespace quibex
