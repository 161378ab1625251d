/*
 * Parses one HTTP/1.x head incrementally with llhttp and offers case-insensitive header lookup.
 * feed hands each chunk to llhttp, and the Parser's callbacks build an HttpHead in place.
 * on_headers_complete pauses llhttp so that feed can split the chunk where the head ends. The
 * Parser counts bytes and header lines against its limits and keeps the first final result, so a
 * reader answers for one head only.
 */
#include "HttpHeadReader.hpp"

#include <algorithm>
#include <cctype>
#include <llhttp.h>

namespace quibex {
namespace {

// Sizes are compared first, so std::equal never reads past b. Each char goes through unsigned char
// so that negative values stay valid for std::tolower.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// The views point into headers, so they stay valid only while this HttpHead lives unchanged.
std::vector<std::string_view> HttpHead::values(std::string_view name) const {
    std::vector<std::string_view> found;
    for (const auto& [field, value] : headers) {
        if (equalsIgnoringCase(field, name)) {
            found.push_back(value);
        }
    }
    return found;
}

struct HttpHeadReader::Parser {
    llhttp_t parser{};
    llhttp_settings_t settings{};
    HttpHead head;
    std::size_t maximumBytes;
    std::size_t maximumHeaders;
    std::size_t consumed = 0;
    // True while a header name is being read, so a name split across feeds is appended to the same
    // entry.
    bool inField = false;
    bool headComplete = false;
    bool tooManyHeaders = false;
    std::optional<Result> finalResult;

    static Parser& of(llhttp_t* p) { return *static_cast<Parser*>(p->data); }

    Parser(Kind kind, std::size_t bytes, std::size_t headers) : maximumBytes(bytes), maximumHeaders(headers) {
        llhttp_settings_init(&settings);
        settings.on_url = [](llhttp_t* p, const char* at, std::size_t length) {
            of(p).head.target.append(at, length);
            return 0;
        };
        settings.on_header_field = [](llhttp_t* p, const char* at, std::size_t length) {
            auto& self = of(p);
            if (!self.inField) {
                // The limit is checked only when a new name starts. Returning -1 makes llhttp stop
                // with an error, and the flag lets feed report tooLarge rather than malformed.
                if (self.head.headers.size() >= self.maximumHeaders) {
                    self.tooManyHeaders = true;
                    return -1;
                }
                self.head.headers.emplace_back();
                self.inField = true;
            }
            self.head.headers.back().first.append(at, length);
            return 0;
        };
        settings.on_header_value = [](llhttp_t* p, const char* at, std::size_t length) {
            auto& self = of(p);
            self.inField = false;
            self.head.headers.back().second.append(at, length);
            return 0;
        };
        settings.on_header_field_complete = [](llhttp_t* p) {
            of(p).inField = false;
            return 0;
        };
        settings.on_headers_complete = [](llhttp_t* p) {
            auto& self = of(p);
            self.headComplete = true;
            self.head.versionMajor = p->http_major;
            self.head.versionMinor = p->http_minor;
            self.head.status = p->status_code;
            if (p->type == HTTP_REQUEST) {
                self.head.method = llhttp_method_name(static_cast<llhttp_method_t>(p->method));
            }
            // Pausing stops llhttp right after the head, leaving the bytes that follow unparsed.
            return static_cast<int>(HPE_PAUSED);
        };
        llhttp_init(&parser, kind == Kind::request ? HTTP_REQUEST : HTTP_RESPONSE, &settings);
        // Callbacks reach this Parser through data. It sits behind the reader's unique_ptr, so its
        // address does not change.
        parser.data = this;
    }
};

HttpHeadReader::HttpHeadReader(Kind kind, std::size_t maximumBytes, std::size_t maximumHeaders)
    : m_parser(std::make_unique<Parser>(kind, maximumBytes, maximumHeaders)) {}

HttpHeadReader::~HttpHeadReader() = default;

HttpHeadReader::Result HttpHeadReader::feed(std::span<const std::uint8_t> bytes) {
    auto& p = *m_parser;
    if (p.finalResult) {
        if (std::holds_alternative<Failure>(*p.finalResult)) {
            return *p.finalResult;
        }
        return Failure::malformed;
    }
    const auto finish = [&](Result result) {
        // A Failure is stored as it is. A Complete is stored as malformed, since its head has been
        // moved out.
        p.finalResult = std::holds_alternative<Failure>(result) ? result : Result(Failure::malformed);
        return result;
    };
    if (bytes.empty()) {
        return NeedMore{};
    }
    const char* data = reinterpret_cast<const char*>(bytes.data());
    const llhttp_errno_t status = llhttp_execute(&p.parser, data, bytes.size());
    // Checked before the status, which after a -1 callback is an error that would otherwise read
    // as malformed.
    if (p.tooManyHeaders) {
        return finish(Failure::tooLarge);
    }
    if (p.headComplete && (status == HPE_PAUSED || status == HPE_PAUSED_UPGRADE)) {
        const char* end = llhttp_get_error_pos(&p.parser);
        // used is the head's share of this chunk. For example, with a 16384 limit, 16000 bytes
        // from earlier feeds and 500 used here give 16500, which is tooLarge.
        const auto used = static_cast<std::size_t>(end - data);
        if (p.consumed + used > p.maximumBytes) {
            return finish(Failure::tooLarge);
        }
        Complete complete{
            std::move(p.head),
            std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end())};
        return finish(std::move(complete));
    }
    if (status != HPE_OK) {
        return finish(Failure::malformed);
    }
    // The whole chunk counts here because no head ended inside it.
    p.consumed += bytes.size();
    if (p.consumed > p.maximumBytes) {
        return finish(Failure::tooLarge);
    }
    return NeedMore{};
}

} // namespace quibex
