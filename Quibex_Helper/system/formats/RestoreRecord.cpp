#include "system/formats/RestoreRecord.hpp"

#include <nlohmann/json.hpp>

namespace quibex::SystemProxy {
namespace {

std::string jsonString(const std::string& text) {
    const std::string encoded =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(encoded.size());
    for (char character : encoded) {
        if (character == '/')
            escaped += "\\/";
        else
            escaped += character;
    }
    return escaped;
}

} // namespace

std::string encodeRestoreRecord(const Saved& saved) {
    std::string text = "{\"service\":" + jsonString(saved.service);
    if (saved.url)
        text += ",\"url\":" + jsonString(*saved.url);
    text += ",\"enabled\":";
    text += saved.enabled ? "true" : "false";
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
    return saved;
}

} // namespace quibex::SystemProxy
