#pragma once
// Quibex's root certificate as both machines' trust stores read it: a PEM file decoded to its DER bytes
// and common name, and the failures of a trust store's steps with the texts that describe them. Statuses
// keep the meanings of the Security framework's codes (see TrustStatus); NSS's own codes get NSS's message.

#include "system/host/TrustStatus.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::CertificateFile {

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

} // namespace quibex::CertificateFile
