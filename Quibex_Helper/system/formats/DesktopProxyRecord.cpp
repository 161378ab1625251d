/*
 * Writes and reads the restore file's records. A desktop record is the Mac's record text with
 * "backend" and "mode" spliced in before its closing brace. Decoding runs the Mac decoder and a
 * check of those two members on the same text. A file of several records is split into the top
 * object without "more" and the items of "more". decodeEntry sorts each one into the Mac's, a
 * desktop's or a foreign record, and any bad record rejects the whole file.
 */
#include "system/formats/DesktopProxyRecord.hpp"

#include "system/formats/RestoreRecord.hpp"
#include "system/formats/SlashEscapedJson.hpp"

#include <nlohmann/json.hpp>

namespace quibex {
namespace {

nlohmann::json parse(std::string_view text) {
    // Parses without exceptions. Bad JSON yields a discarded value, which is no object and has no
    // members, so the is_object and find checks that follow treat it as no record.
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace

std::string encodeDesktopProxyRecord(const DesktopProxyRecord& record) {
    std::string text = SystemProxy::encodeRestoreRecord(
        SystemProxy::Saved{record.setting, record.url, record.enabled, record.change});
    text.pop_back(); // the closing brace; the desktop's members follow the Mac's
    text += ",\"backend\":" + slashEscapedJsonString(std::string(backendName(record.backend)));
    // A missing mode leaves the member out. On decoding, a null mode reads as absent, but any
    // other non-string mode rejects the record.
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
    record.change = saved->change;
    return record;
}

std::string encodeRestoreEntry(const RestoreEntry& entry) {
    if (const auto* saved = std::get_if<SystemProxy::Saved>(&entry))
        return SystemProxy::encodeRestoreRecord(*saved);
    if (const auto* foreign = std::get_if<ForeignRecord>(&entry))
        return foreign->text;
    return encodeDesktopProxyRecord(std::get<DesktopProxyRecord>(entry));
}

namespace {

std::optional<RestoreEntry> decodeEntry(const nlohmann::json& object) {
    // Re-serializes the object compactly so the text decoders can read one record on its own.
    // Invalid UTF-8 in strings becomes U+FFFD instead of throwing. A foreign record therefore
    // keeps this re-serialized form, not the file's own bytes.
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto backend = object.find("backend");
    if (backend == object.end()) {
        if (std::optional<SystemProxy::Saved> saved = SystemProxy::decodeRestoreRecord(text))
            return RestoreEntry(std::move(*saved));
        return std::nullopt;
    }
    // Only a non-empty string naming no known backend makes a foreign record. A non-string or
    // empty "backend" goes on to decodeDesktopProxyRecord, which rejects it.
    if (backend->is_string() && backendNamed(backend->get<std::string>()) == DesktopProxyBackend::none &&
        !backend->get<std::string>().empty())
        return RestoreEntry(ForeignRecord{backend->get<std::string>(), text});
    if (std::optional<DesktopProxyRecord> record = decodeDesktopProxyRecord(text))
        return RestoreEntry(std::move(*record));
    return std::nullopt;
}

// Whether JSON text nests deeper than `limit` arrays and objects, counted outside strings: checked
// before parsing, so an absurd file costs one pass and no recursion.
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char character : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (character == '\\')
                escaped = true;
            else if (character == '"')
                inString = false;
        } else if (character == '"') {
            inString = true;
        } else if (character == '{' || character == '[') {
            // Returns at the first opening bracket past the limit. Brackets inside strings are
            // never counted, and an escaped quote does not end a string.
            if (++depth > limit)
                return true;
        } else if (character == '}' || character == ']') {
            --depth;
        }
    }
    return false;
}

} // namespace

std::string encodeRestoreEntries(const std::vector<RestoreEntry>& entries) {
    // at(0) throws std::out_of_range on an empty vector. For example, three entries give the
    // first's members, then ,"more":[second,third]}.
    std::string text = encodeRestoreEntry(entries.at(0));
    if (entries.size() == 1)
        return text;
    text.pop_back(); // the closing brace; the others follow as one more member
    text += ",\"more\":[";
    for (std::size_t index = 1; index < entries.size(); ++index) {
        if (index > 1)
            text += ',';
        text += encodeRestoreEntry(entries[index]);
    }
    text += "]}";
    return text;
}

std::optional<std::vector<RestoreEntry>> decodeRestoreEntries(std::string_view text) {
    // A record is an object holding plain values, "more" an array of those: three levels at most.
    if (text.size() > maxRestoreText || nestsDeeperThan(text, 4))
        return std::nullopt;
    const nlohmann::json document = parse(text);
    if (!document.is_object())
        return std::nullopt;
    std::vector<RestoreEntry> entries;
    nlohmann::json first = document;
    // The first record is decoded without "more", so its own decoder never sees the array of the
    // others.
    first.erase("more");
    std::optional<RestoreEntry> entry = decodeEntry(first);
    if (!entry)
        return std::nullopt;
    entries.push_back(std::move(*entry));
    if (const auto more = document.find("more"); more != document.end()) {
        if (!more->is_array())
            return std::nullopt;
        // Stops at the first item that is not an object or not a complete record, and discards
        // every entry read so far.
        for (const nlohmann::json& item : *more) {
            if (!item.is_object())
                return std::nullopt;
            entry = decodeEntry(item);
            if (!entry)
                return std::nullopt;
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

} // namespace quibex
