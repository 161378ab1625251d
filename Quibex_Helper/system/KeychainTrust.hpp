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

#include "system/platform/TrustStatus.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::KeychainTrust {

namespace Status = TrustStatus;

namespace Step {
inline constexpr std::string_view reading = "Reading the CA";
inline constexpr std::string_view adding = "Adding the CA";
inline constexpr std::string_view trusting = "Trusting the CA";
inline constexpr std::string_view removingTrust = "Removing trust";
inline constexpr std::string_view finding = "Finding the CA";
inline constexpr std::string_view deleting = "Deleting the CA";
} // namespace Step

// A step of the trust store that did not succeed. what() is step + ": " + statusMessage(status).
class Failure : public std::runtime_error {
public:
    Failure(std::string step, std::int32_t status);
    std::string step;
    std::int32_t status;
};

// Our own text for the four statuses above, NSS's message for one of its error codes, otherwise
// "OSStatus " followed by the number.
std::string statusMessage(std::int32_t status);

// A decoded certificate: its exact DER bytes, which every match is made on, and its subject's common name
// (empty when the subject has none).
struct Certificate {
    std::vector<unsigned char> der;
    std::string commonName;
    bool operator==(const Certificate&) const = default;
};

// The bytes of a PEM text: split at line feeds dropping empty pieces, drop the pieces that begin with
// "-----", join the rest and decode them as strict standard Base64 (padded, nothing outside the
// alphabet, so a carriage return fails). Nullopt when the Base64 does not decode.
std::optional<std::vector<unsigned char>> decodePem(std::string_view text);

// Reads the PEM file as UTF-8 and decodes it as a DER certificate, without touching the database.
// Throws std::system_error when the file cannot be read as UTF-8 text, and Failure(Step::reading,
// Status::undecodableData) when either decoding fails.
Certificate readCertificate(const std::filesystem::path& pem);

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
