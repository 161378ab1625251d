#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quibex {

// The head of an HTTP/1.x request or response, as read from the wire.
struct HttpHead {
    std::string method; // requests only
    std::string target; // requests only
    int status = 0;     // responses only
    int versionMajor = 0;
    int versionMinor = 0;
    std::vector<std::pair<std::string, std::string>> headers; // in wire order, names as sent

    // Every value of the header `name` (compared case-insensitively), in wire order.
    std::vector<std::string_view> values(std::string_view name) const;
};

// Reads one HTTP head with llhttp, fed in pieces of any size (one byte at a time works). Stops at
// the end of the head; the bytes after it belong to whoever speaks next (the frame codec after an
// upgrade). Limits: `maximumBytes` of head and `maximumHeaders` header lines; beyond them, or on
// anything llhttp rejects, the reader fails and stays failed. Not thread-safe.
class HttpHeadReader {
public:
    enum class Kind { request, response };

    struct NeedMore {};
    struct Complete {
        HttpHead head;
        std::vector<std::uint8_t> rest; // bytes fed after the end of the head
    };
    enum class Failure { tooLarge, malformed };
    using Result = std::variant<NeedMore, Complete, Failure>;

    static constexpr std::size_t defaultMaximumBytes = 16 * 1024;
    static constexpr std::size_t defaultMaximumHeaders = 100;

    explicit HttpHeadReader(Kind kind, std::size_t maximumBytes = defaultMaximumBytes,
                            std::size_t maximumHeaders = defaultMaximumHeaders);
    ~HttpHeadReader();
    HttpHeadReader(const HttpHeadReader&) = delete;
    HttpHeadReader& operator=(const HttpHeadReader&) = delete;

    // Complete and Failure are returned once; later calls return the same Failure or, after
    // Complete, Failure::malformed.
    Result feed(std::span<const std::uint8_t> bytes);

private:
    struct Parser;
    std::unique_ptr<Parser> m_parser;
};

} // namespace quibex
