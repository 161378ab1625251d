/*
 * Finds the owner of a TCP socket in the text of /proc/net/tcp or tcp6. ownerOf cuts the table
 * into lines and skips the header, fields splits each row on whitespace, and parseAddress turns
 * the local and remote columns into Address values to compare with the caller's. IPv4 rows become
 * IPv4-mapped addresses and IPv6 rows keep their 16 bytes, so one comparison serves both tables.
 * The first matching row with a decimal uid in its eighth column wins, and a row that fails any
 * step is skipped.
 */
#include "system/host/ProcNetTcp.hpp"

#include <charconv>
#include <string>
#include <vector>

namespace quibex::ProcNetTcp {
namespace {

// The whole text must be hex digits, since a partial parse is refused: "27G" and "" both give
// nullopt, as does a value wider than 32 bits.
std::optional<std::uint32_t> hexWord(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "0100007F:270E" (IPv4) or 32 hex digits and a port (IPv6); each 32-bit word is in host (little-endian)
// order.
std::optional<Address> parseAddress(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view ip = text.substr(0, colon);
    auto port = hexWord(text.substr(colon + 1));
    // Ports above 0xFFFF are refused, and the address part must hold exactly 8 or 32 hex digits.
    if (!port || *port > 0xFFFF || (ip.size() != 8 && ip.size() != 32))
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t offset = 0; offset < ip.size(); offset += 8) {
        auto word = hexWord(ip.substr(offset, 8));
        if (!word)
            return std::nullopt;
        // Bytes are emitted lowest first, undoing the little-endian storage; for example, the word
        // 0x0100007F yields 7F 00 00 01.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>((*word >> shift) & 0xFF));
    }
    Address address;
    address.port = static_cast<std::uint16_t>(*port);
    // Four bytes go through ipv4(), so the result compares equal to an Address the caller built
    // the same way.
    if (bytes.size() == 4)
        return ipv4({bytes[0], bytes[1], bytes[2], bytes[3]}, address.port);
    std::copy(bytes.begin(), bytes.end(), address.ip.begin());
    return address;
}

// Leading, trailing and repeated spaces or tabs produce no empty field, so column indexes stay
// fixed however the row is padded.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            result.push_back(line.substr(start, i - start));
    }
    return result;
}

} // namespace

// The four bytes land in ip[12..15] behind 0xFF 0xFF at ip[10..11], while ip[0..9] stay zero from
// the array's initialiser.
Address ipv4(std::array<std::uint8_t, 4> bytes, std::uint16_t port) {
    Address address;
    address.ip[10] = 0xFF;
    address.ip[11] = 0xFF;
    std::copy(bytes.begin(), bytes.end(), address.ip.begin() + 12);
    address.port = port;
    return address;
}

std::optional<std::uint32_t> ownerOf(std::string_view table, const Address& local, const Address& remote) {
    std::size_t position = 0;
    bool header = true;
    while (position < table.size()) {
        std::size_t end = table.find('\n', position);
        if (end == std::string_view::npos)
            end = table.size();
        std::string_view line = table.substr(position, end - position);
        // After the last line, position becomes size() or size()+1 and the loop ends, so a
        // trailing newline adds no empty row.
        position = end + 1;
        // The first line is always taken as the header and skipped, whatever it contains.
        if (header) {
            header = false;
            continue;
        }
        auto columns = fields(line);
        // sl local rem st tx:rx tr:when retrnsmt uid …
        if (columns.size() < 8)
            continue;
        auto rowLocal = parseAddress(columns[1]);
        auto rowRemote = parseAddress(columns[2]);
        if (!rowLocal || !rowRemote || !(*rowLocal == local) || !(*rowRemote == remote))
            continue;
        std::uint32_t uid = 0;
        // The uid is read as decimal and must fill the whole field.
        auto [ptr, error] = std::from_chars(columns[7].data(), columns[7].data() + columns[7].size(), uid);
        if (error != std::errc() || ptr != columns[7].data() + columns[7].size())
            continue;
        return uid;
    }
    return std::nullopt;
}

} // namespace quibex::ProcNetTcp
