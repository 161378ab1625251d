#pragma once
// The restore file's content when the helper changed a Linux desktop's proxy setting: the Mac's record
// (service, url, enabled) with two more members, "backend" ("gnome" or "kde") and "mode" (the previous
// mode as the desktop stores it: GNOME's none/manual/auto, KDE's ProxyType number; left out when KDE had
// none). "service" names the setting ("org.gnome.system.proxy" or "kioslaverc"), "url" the previous PAC
// address (left out when there was none) and "enabled" whether the automatic proxy was on. A file
// without "backend" is the Mac's. Pure encoding and decoding.
//
// One file can hold several records, one per setting the helper changed: the first as the whole
// object (so a file of one record is exactly the record), the others in a member "more", an array of
// records in the same form. Records of settings this session cannot put back wait there for a session
// that can, while this one records and puts back its own.

#include "system/formats/DesktopDetection.hpp"
#include "system/formats/RestoreRecord.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quibex {

struct DesktopProxyRecord {
    DesktopProxyBackend backend = DesktopProxyBackend::gnome;
    std::string setting;
    std::optional<std::string> mode;
    std::optional<std::string> url;
    bool enabled = false;
    // The helper's own change ("phase", "wrote"); absent in a record of an older release.
    std::optional<OwnChange> change = std::nullopt;
    bool operator==(const DesktopProxyRecord&) const = default;
};

std::string encodeDesktopProxyRecord(const DesktopProxyRecord& record);

// Whether the text is a JSON object with a "backend" member, valid or not: such a file is never the Mac's.
bool namesDesktopBackend(std::string_view text);

// Nothing unless the text is a complete desktop record with a known backend.
std::optional<DesktopProxyRecord> decodeDesktopProxyRecord(std::string_view text);

// A record naming a backend this release doesn't know (a newer release's): kept exactly as it is,
// for a release that knows it. `backend` is its name, as the record gives it.
struct ForeignRecord {
    std::string backend;
    std::string text;
    bool operator==(const ForeignRecord&) const = default;
};

// One record of the restore file: the Mac's, a desktop's, or one this release can't put back.
using RestoreEntry = std::variant<SystemProxy::Saved, DesktopProxyRecord, ForeignRecord>;

// One record as its own JSON object.
std::string encodeRestoreEntry(const RestoreEntry& entry);
// The first entry as the object, the others under "more"; at least one entry. (Written by earlier
// releases; this one keeps one record a file, see RestoreRecords.)
std::string encodeRestoreEntries(const std::vector<RestoreEntry>& entries);
// Every record of the file, the first one first; nothing when any of them is not a complete record
// ("more" not an array of objects included), or when the text is absurd for a record: longer than
// maxRestoreText or nested deeper than a record ever is. Such a file is set aside, never parsed.
std::optional<std::vector<RestoreEntry>> decodeRestoreEntries(std::string_view text);

inline constexpr std::size_t maxRestoreText = 256 * 1024;

} // namespace quibex
