/*
 * Turns a Saved record into the restore file's JSON text and back. Encoding builds the text by
 * hand so the members keep a fixed order and every string passes through slashEscapedJsonString.
 * Decoding parses with nlohmann::json without exceptions and answers nothing for any shape it does
 * not expect.
 */
#include "system/formats/RestoreRecord.hpp"

#include "system/formats/SlashEscapedJson.hpp"

#include <nlohmann/json.hpp>

namespace quibex::SystemProxy {

std::string encodeRestoreRecord(const Saved& saved) {
    std::string text = "{\"service\":" + slashEscapedJsonString(saved.service);
    if (saved.url)
        text += ",\"url\":" + slashEscapedJsonString(*saved.url);
    text += ",\"enabled\":";
    text += saved.enabled ? "true" : "false";
    // Phase and wrote are written together or not at all, the pairing the decoder insists on.
    if (saved.change) {
        text += ",\"phase\":" + slashEscapedJsonString(std::string(phaseName(saved.change->phase)));
        text += ",\"wrote\":" + slashEscapedJsonString(saved.change->wrote);
    }
    text += '}';
    return text;
}

std::optional<Saved> decodeRestoreRecord(std::string_view text) {
    const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    const auto service = document.find("service");
    const auto enabled = document.find("enabled");
    if (service == document.end() || !service->is_string() || enabled == document.end() ||
        !enabled->is_boolean())
        return std::nullopt;
    Saved saved;
    saved.service = service->get<std::string>();
    saved.enabled = enabled->get<bool>();
    if (const auto url = document.find("url"); url != document.end() && !url->is_null()) {
        if (!url->is_string())
            return std::nullopt;
        saved.url = url->get<std::string>();
    }
    const auto phase = document.find("phase");
    const auto wrote = document.find("wrote");
    // Exactly one of the two present makes the whole text unreadable, not a record without a
    // change.
    if ((phase == document.end()) != (wrote == document.end()))
        return std::nullopt;
    if (phase != document.end()) {
        if (!phase->is_string() || !wrote->is_string())
            return std::nullopt;
        // A phase name this code does not know still gives a change here, through phaseNamed.
        saved.change = OwnChange{phaseNamed(phase->get<std::string>()), wrote->get<std::string>()};
    }
    return saved;
}

} // namespace quibex::SystemProxy
