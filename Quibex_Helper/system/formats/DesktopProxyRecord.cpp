#include "system/formats/DesktopProxyRecord.hpp"

#include "system/formats/RestoreRecord.hpp"
#include "system/formats/SlashEscapedJson.hpp"

#include <nlohmann/json.hpp>

namespace quibex {
namespace {

nlohmann::json parse(std::string_view text) {
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace

std::string encodeDesktopProxyRecord(const DesktopProxyRecord& record) {
    std::string text =
        SystemProxy::encodeRestoreRecord(SystemProxy::Saved{record.setting, record.url, record.enabled});
    text.pop_back(); // the closing brace; the desktop's members follow the Mac's
    text += ",\"backend\":" + slashEscapedJsonString(std::string(backendName(record.backend)));
    if (record.mode)
        text += ",\"mode\":" + slashEscapedJsonString(*record.mode);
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

namespace {

std::string encodeEntry(const RestoreEntry& entry) {
    if (const auto* saved = std::get_if<SystemProxy::Saved>(&entry))
        return SystemProxy::encodeRestoreRecord(*saved);
    return encodeDesktopProxyRecord(std::get<DesktopProxyRecord>(entry));
}

std::optional<RestoreEntry> decodeEntry(std::string_view text) {
    if (!namesDesktopBackend(text)) {
        if (std::optional<SystemProxy::Saved> saved = SystemProxy::decodeRestoreRecord(text))
            return RestoreEntry(std::move(*saved));
        return std::nullopt;
    }
    if (std::optional<DesktopProxyRecord> record = decodeDesktopProxyRecord(text))
        return RestoreEntry(std::move(*record));
    return std::nullopt;
}

} // namespace

std::string encodeRestoreEntries(const std::vector<RestoreEntry>& entries) {
    std::string text = encodeEntry(entries.at(0));
    if (entries.size() == 1)
        return text;
    text.pop_back(); // the closing brace; the others follow as one more member
    text += ",\"more\":[";
    for (std::size_t index = 1; index < entries.size(); ++index) {
        if (index > 1)
            text += ',';
        text += encodeEntry(entries[index]);
    }
    text += "]}";
    return text;
}

std::optional<std::vector<RestoreEntry>> decodeRestoreEntries(std::string_view text) {
    const nlohmann::json document = parse(text);
    if (!document.is_object())
        return std::nullopt;
    std::vector<RestoreEntry> entries;
    nlohmann::json first = document;
    first.erase("more");
    std::optional<RestoreEntry> entry =
        decodeEntry(first.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!entry)
        return std::nullopt;
    entries.push_back(std::move(*entry));
    if (const auto more = document.find("more"); more != document.end()) {
        if (!more->is_array())
            return std::nullopt;
        for (const nlohmann::json& item : *more) {
            if (!item.is_object())
                return std::nullopt;
            entry = decodeEntry(item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            if (!entry)
                return std::nullopt;
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

} // namespace quibex
