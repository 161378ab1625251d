#pragma once
// The capture's DNS answers, free of I/O: a query for A or AAAA gets the name's synthetic address
// (localhost and names under it get the loopback address), any other type of record an empty answer,
// and any other kind of message "not implemented". Nothing is sent back for bytes that aren't a query.

#include "SyntheticNames.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quibex::capture {

std::optional<std::vector<std::uint8_t>> dnsAnswer(std::span<const std::uint8_t> query,
                                                   SyntheticNames& names);

} // namespace quibex::capture
