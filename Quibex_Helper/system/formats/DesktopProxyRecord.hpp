#pragma once
// The restore file's content when the helper changed a Linux desktop's proxy setting: the Mac's record
// (service, url, enabled) with two more members, "backend" ("gnome" or "kde") and "mode" (the previous
// mode as the desktop stores it: GNOME's none/manual/auto, KDE's ProxyType number; left out when KDE had
// none). "service" names the setting ("org.gnome.system.proxy" or "kioslaverc"), "url" the previous PAC
// address (left out when there was none) and "enabled" whether the automatic proxy was on. A file
// without "backend" is the Mac's. Pure encoding and decoding.

#include "system/formats/DesktopDetection.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quibex {

struct DesktopProxyRecord {
    DesktopProxyBackend backend = DesktopProxyBackend::gnome;
    std::string setting;
    std::optional<std::string> mode;
    std::optional<std::string> url;
    bool enabled = false;
    bool operator==(const DesktopProxyRecord&) const = default;
};

std::string encodeDesktopProxyRecord(const DesktopProxyRecord& record);

// Whether the text is a JSON object with a "backend" member, valid or not: such a file is never the Mac's.
bool namesDesktopBackend(std::string_view text);

// Nothing unless the text is a complete desktop record with a known backend.
std::optional<DesktopProxyRecord> decodeDesktopProxyRecord(std::string_view text);

} // namespace quibex
