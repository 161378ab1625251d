#include "system/formats/DesktopProxyRecord.hpp"

#include "system/RestoreRecord.hpp"

#include <nlohmann/json.hpp>

namespace quibex {
namespace {

// As the Mac's record writes strings: compact JSON with every "/" escaped.
std::string jsonString(const std::string& text) {
    const std::string encoded =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string escaped;
    for (char character : encoded)
        escaped += character == '/' ? std::string("\\/") : std::string(1, character);
    return escaped;
}

nlohmann::json parse(std::string_view text) {
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace

std::string encodeDesktopProxyRecord(const DesktopProxyRecord& record) {
    std::string text = SystemProxy::encodeRestoreRecord(SystemProxy::Saved{record.setting, record.url, record.enabled});
    text.pop_back(); // the closing brace; the desktop's members follow the Mac's
    text += ",\"backend\":" + jsonString(std::string(backendName(record.backend)));
    if (record.mode)
        text += ",\"mode\":" + jsonString(*record.mode);
    text += '}';
    return text;
}

bool namesDesktopBackend(std::string_view text) {
    const nlohmann::json document = parse(text);
    return document.is_object() && document.contains("backend");
}

std::optional<DesktopProxyRecord> decodeDesktopProxyRecord(std::string_view text) {
    const std::optional<SystemProxy::Saved> saved = SystemProxy::decodeRestoreRecord(text);
    if (!saved)
        return std::nullopt;
    const nlohmann::json document = parse(text);
    const auto backend = document.find("backend");
    if (backend == document.end() || !backend->is_string())
        return std::nullopt;
    DesktopProxyRecord record;
    record.backend = backendNamed(backend->get<std::string>());
    if (record.backend == DesktopProxyBackend::none)
        return std::nullopt;
    if (const auto mode = document.find("mode"); mode != document.end() && !mode->is_null()) {
        if (!mode->is_string())
            return std::nullopt;
        record.mode = mode->get<std::string>();
    }
    record.setting = saved->service;
    record.url = saved->url;
    record.enabled = saved->enabled;
    return record;
}

} // namespace quibex
