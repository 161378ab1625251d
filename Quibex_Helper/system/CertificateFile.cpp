/*
 * Turns a PEM file into a certificate's DER bytes and common name, and turns trust-store statuses
 * into readable failures. readCertificate reads the whole file, checks it is UTF-8, strips the
 * armor and decodes the Base64 through decodePem, then has NssTrustStore pull out the common name.
 * Both decoding failures throw the same Failure with the reading step. statusMessage tries its own
 * four texts first, then NSS's table, then falls back to the bare number.
 */
#include "system/CertificateFile.hpp"

#include "system/host/AtomicFile.hpp"
#include "system/host/NssTrustStore.hpp"

#include <QuibexText/Base64.hpp>
#include <QuibexText/Utf8.hpp>
#include <system_error>

namespace fs = std::filesystem;

namespace quibex::CertificateFile {

// The base class is built before the members, so step_ is still whole when the message uses it and
// is moved into the member only afterwards.
Failure::Failure(std::string step_, std::int32_t status_)
    : std::runtime_error(step_ + ": " + statusMessage(status_)), step(std::move(step_)), status(status_) {}

std::string statusMessage(std::int32_t status) {
    switch (status) {
    case Status::success:
        return "The operation completed successfully.";
    case Status::duplicateItem:
        return "The certificate is already in the database.";
    case Status::itemNotFound:
        return "The certificate isn't in the database.";
    case Status::undecodableData:
        return "The file doesn't hold a certificate that can be decoded.";
    default:
        break;
    }
    // Codes unknown to both this switch and NSS still get a message, for example "OSStatus 7".
    if (auto message = NssTrustStore::errorMessage(status))
        return *message;
    return "OSStatus " + std::to_string(status);
}

std::optional<std::vector<unsigned char>> decodePem(std::string_view text) {
    std::string body;
    std::size_t start = 0;
    // The bound is <= so a last line without a trailing line feed is still visited; when the text
    // ends in a line feed, that final piece is empty and skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view piece = text.substr(start, end - start);
        // Armor lines such as "-----BEGIN CERTIFICATE-----" are dropped wherever they appear;
        // every other non-empty line joins the body with its line feed removed.
        if (!piece.empty() && !piece.starts_with("-----"))
            body.append(piece);
        start = end + 1;
    }
    auto bytes = Base64::decode(body);
    if (!bytes)
        return std::nullopt;
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

Certificate readCertificate(const fs::path& pem) {
    std::string text = readWholeFile(pem);
    // Checked before decoding, so a binary file ends in std::system_error rather than a Failure.
    if (!Utf8::isWellFormed(text))
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                "Couldn't read " + pem.string() + " as UTF-8 text");
    std::optional<std::vector<unsigned char>> der = decodePem(text);
    if (!der)
        throw Failure(std::string(Step::reading), Status::undecodableData);
    // Base64 that decodes to bytes which are not a certificate fails here instead, with the same
    // Failure as undecodable text.
    std::optional<std::string> commonName = NssTrustStore::decodeCommonName(*der);
    if (!commonName)
        throw Failure(std::string(Step::reading), Status::undecodableData);
    return Certificate{std::move(*der), std::move(*commonName)};
}

} // namespace quibex::CertificateFile
