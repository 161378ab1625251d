#pragma once
// The restore file's content: which service's automatic proxy the helper changed and what it was before.
// Pure encoding and decoding; SystemProxy does the file work.

#include "system/formats/ProxyChangePlan.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quibex::SystemProxy {

struct Saved {
    std::string service;
    std::optional<std::string> url; // absent when the service had no automatic-proxy address
    bool enabled = false;
    // The helper's own change ("phase", "wrote"); absent in a record of an older release.
    std::optional<OwnChange> change = std::nullopt;
    bool operator==(const Saved&) const = default;
};

// Compact JSON, members in the order service, url, enabled, then phase and wrote when the record has
// the helper's change; url left out when absent; every "/" written as "\/" as the macOS helper's
// encoder does. Readers that know only the first three ignore the others.
std::string encodeRestoreRecord(const Saved& saved);

// Any member order, white space and escapes; other members ignored; a null url counts as absent;
// "phase" and "wrote" are read together (a record with only one of them is no record).
// Nothing when the text is not such a record (not JSON, not an object, service or enabled missing,
// a value of the wrong type).
std::optional<Saved> decodeRestoreRecord(std::string_view text);

} // namespace quibex::SystemProxy
