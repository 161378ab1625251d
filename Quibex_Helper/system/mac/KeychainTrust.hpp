#pragma once
// Trusting the Quibex app's root certificate for the user's own programs, and taking that trust away.
// The trust store is the user's NSS database (Locations::nssDatabase, passed to each call), the one
// Chromium and other NSS programs read; statuses keep the meanings of the Security framework's codes (see
// Status).
//
// Every call is synchronous and keeps no state. Each operation opens the database for its own use and
// closes it before returning; calls from several threads wait for each other, so trust and untrust may
// run on background threads while isTrusted runs on the main thread. Nothing ever prompts for a
// password: a database locked by one makes trust and untrust fail with NSS's message.

#include "system/CertificateFile.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::KeychainTrust {

namespace Status = TrustStatus;
namespace Step = CertificateFile::Step;
using CertificateFile::Certificate;
using CertificateFile::decodePem;
using CertificateFile::Failure;
using CertificateFile::readCertificate;
using CertificateFile::statusMessage;

// Adds the certificate to the user's database (creating the database, empty and without a password,
// when it does not exist yet) and trusts it as a root for every use. Already there is fine.
// Throws what readCertificate throws, Failure(Step::adding / Step::trusting), or std::system_error when
// the database folder cannot be created.
void trust(const std::filesystem::path& database, const std::filesystem::path& pem);

// Removes the certificate's trust, then deletes every certificate in the database whose DER bytes equal
// the file's; certificates that merely share its name are left alone. Nothing there is fine.
// Throws what readCertificate throws, or Failure(Step::removingTrust / Step::finding / Step::deleting).
void untrust(const std::filesystem::path& database, const std::filesystem::path& pem);

// Whether the certificate is in the database with trust settings of its own. Any failure, a missing
// file included, answers false.
bool isTrusted(const std::filesystem::path& database, const std::filesystem::path& pem) noexcept;

} // namespace quibex::KeychainTrust
