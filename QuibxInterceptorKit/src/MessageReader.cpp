#include "MessageReader.hpp"

#include "WireValues.hpp"

#include <QuibexText/Utf8.hpp>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quibex::MessageReader {
namespace {

// Deeper values are left to the document reader, which refuses them with its own text.
constexpr int maximumNesting = 64;

// Eight bytes at a time: strings are most of a message.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

// The zero bytes of `x`, flagged by their top bit. The lowest flag is exact (a borrow can only
// flag bytes above a zero byte), which is all the scanning below asks of it.
constexpr std::uint64_t zeroBytes(std::uint64_t x) {
    return (x - ones) & ~x & highBits;
}

// The bytes of `word` that end a plain run inside a string: a quote, a reverse solidus or a control
// character.
constexpr std::uint64_t stringStops(std::uint64_t word) {
    return zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\')) |
           ((word - ones * 0x20) & ~word & highBits);
}

// The index, in text order, of the first flagged byte of a word loaded from memory.
inline std::size_t firstFlagged(std::uint64_t flags) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(flags)) / 8;
    }
}

// A pull parser over one JSON text. Every method returns false when the text does not continue as
// expected; the caller then gives up on the value or on the whole text.
class Cursor {
public:
    explicit Cursor(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    bool atEnd() {
        skipSpace();
        return m_p == m_end;
    }

    bool take(char c) {
        skipSpace();
        if (m_p != m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    char peek() {
        skipSpace();
        return m_p == m_end ? '\0' : *m_p;
    }

    // Where the next value starts, to come back to when reading it as one type fails.
    const char* mark() {
        skipSpace();
        return m_p;
    }
    void rewind(const char* to) { m_p = to; }

    // A key without escapes, as it stands in the text, and its colon.
    bool key(std::string_view& out) { return plainString(out) && take(':'); }

    // A string decoded into `out`: as it stands when it has no escapes, else into room made once for
    // the whole string.
    bool string(std::string& out) {
        const char* start = m_p;
        std::string_view plain;
        if (plainString(plain)) {
            out.assign(plain);
            return true;
        }
        m_p = start;
        out.clear();
        out.reserve(escapedLength());
        return scanString(&out);
    }

    // A string as it stands in the text when it has no escapes, else decoded into `scratch`.
    bool text(std::string_view& out, std::string& scratch) {
        const char* start = m_p;
        if (plainString(out)) {
            return true;
        }
        m_p = start;
        scratch.clear();
        if (!scanString(&scratch)) {
            return false;
        }
        out = scratch;
        return true;
    }

    bool integer(std::int64_t& out) {
        skipSpace();
        const char* p = m_p;
        const bool negative = p != m_end && *p == '-';
        if (negative) {
            ++p;
        }
        if (p == m_end || *p < '0' || *p > '9') {
            return false;
        }
        std::uint64_t magnitude = 0;
        if (*p == '0') {
            ++p;
        } else {
            while (p != m_end && *p >= '0' && *p <= '9') {
                const auto digit = static_cast<std::uint64_t>(*p - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    return false;
                }
                magnitude = magnitude * 10 + digit;
                ++p;
            }
        }
        if (p != m_end && (*p == '.' || *p == 'e' || *p == 'E')) {
            return false;
        }
        const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (negative) {
            if (magnitude > limit + 1) {
                return false;
            }
            out = magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        } else {
            if (magnitude > limit) {
                return false;
            }
            out = static_cast<std::int64_t>(magnitude);
        }
        m_p = p;
        return true;
    }

    bool boolean(bool& out) {
        if (literal("true")) {
            out = true;
            return true;
        }
        if (literal("false")) {
            out = false;
            return true;
        }
        return false;
    }

    bool null() { return literal("null"); }

    // Checks and passes over one value of any kind.
    bool skip(int depth) {
        if (depth >= maximumNesting) {
            return false;
        }
        switch (peek()) {
        case '"':
            return scanString(nullptr);
        case '{': {
            ++m_p;
            if (take('}')) {
                return true;
            }
            do {
                if (!scanString(nullptr) || !take(':') || !skip(depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take('}');
        }
        case '[': {
            ++m_p;
            if (take(']')) {
                return true;
            }
            do {
                if (!skip(depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take(']');
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            std::int64_t ignored = 0;
            return integer(ignored);
        }
        }
    }

private:
    void skipSpace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
            ++m_p;
        }
    }

    bool literal(std::string_view word) {
        skipSpace();
        if (static_cast<std::size_t>(m_end - m_p) < word.size() ||
            std::string_view(m_p, word.size()) != word) {
            return false;
        }
        m_p += word.size();
        return true;
    }

    // Moves past the bytes of a string up to the next quote, reverse solidus or control character
    // (or the end of the text). False when they may hold a byte above ASCII (it may also be one of
    // the few bytes looked at beyond them): the run's UTF-8 is then checked.
    bool plainRun() {
        const char* p = m_p;
        std::uint64_t seen = 0;
        while (m_end - p >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            if (const std::uint64_t stops = stringStops(word)) {
                m_p = p + firstFlagged(stops);
                return ((seen | word) & highBits) == 0;
            }
            seen |= word;
            p += 8;
        }
        while (p != m_end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == '"' || c == '\\') {
                break;
            }
            seen |= c;
            ++p;
        }
        m_p = p;
        return (seen & highBits) == 0;
    }

    // A string without escapes, as it stands in the text. False (with the position anywhere) for
    // any other string and for what is not a string.
    bool plainString(std::string_view& out) {
        if (!take('"')) {
            return false;
        }
        const char* start = m_p;
        const bool ascii = plainRun();
        if (m_p == m_end || *m_p != '"') {
            return false;
        }
        out = std::string_view(start, static_cast<std::size_t>(m_p - start));
        ++m_p;
        return ascii || Utf8::isWellFormed(out);
    }

    // The bytes from here to the end of the string that starts here, its escapes included: at least
    // what it decodes to. Leaves the position where it was.
    std::size_t escapedLength() {
        const char* start = m_p;
        const char* stop = m_p;
        if (take('"')) {
            for (;;) {
                plainRun();
                if (m_p == m_end || *m_p != '\\' || m_end - m_p < 2) {
                    break;
                }
                m_p += 2;
            }
            stop = m_p;
        }
        m_p = start;
        return static_cast<std::size_t>(stop - start);
    }

    // A string checked and passed over, or decoded into `out` when there is one.
    bool scanString(std::string* out) {
        if (!take('"')) {
            return false;
        }
        for (;;) {
            const char* start = m_p;
            const bool ascii = plainRun();
            if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20) {
                return false;
            }
            const std::string_view run(start, static_cast<std::size_t>(m_p - start));
            if (!ascii && !Utf8::isWellFormed(run)) {
                return false;
            }
            if (out != nullptr) {
                out->append(run);
            }
            if (*m_p == '"') {
                ++m_p;
                return true;
            }
            ++m_p; // the reverse solidus
            if (!escape(out)) {
                return false;
            }
        }
    }

    bool hex4(std::uint32_t& out) {
        if (m_end - m_p < 4) {
            return false;
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
            out = out << 4 | digit;
        }
        return true;
    }

    // One escape after its reverse solidus, appended to `out` when there is one.
    bool escape(std::string* out) {
        if (m_p == m_end) {
            return false;
        }
        char plain = 0;
        switch (*m_p++) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            return unicodeEscape(out);
        default:
            return false;
        }
        if (out != nullptr) {
            *out += plain;
        }
        return true;
    }

    bool unicodeEscape(std::string* out) {
        std::uint32_t code = 0;
        if (!hex4(code)) {
            return false;
        }
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return false; // a lone low surrogate
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') {
                return false;
            }
            m_p += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out == nullptr) {
            return true;
        }
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | code >> 6);
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | code >> 12);
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | code >> 18);
            *out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
        return true;
    }

    const char* m_p;
    const char* m_end;
};

// The text is read in one pass. The message's case is known only from "type", which may come last,
// so every known member is read as the type it has in the cases that carry it, and the case then
// takes the members it needs. A value of another type is only checked and passed over: it counts
// only if the case needs it, and then the document reader words the failure. So does anything
// else this reader leaves alone: a known key seen twice (the document reader keeps the last one),
// escaped keys, numbers with a fraction or exponent, deep nesting.

// What was found for one known member.
enum class Seen : std::uint8_t { missing, value, null, other };

template <std::size_t N>
std::size_t indexOf(const std::array<std::string_view, N>& keys, std::string_view key) {
    std::size_t index = 0;
    while (index < N && keys[index] != key) {
        ++index;
    }
    return index;
}

// Reads an object whose known members `read(cursor, index, seen)` takes as they come (true when
// it read one as its own type, false to have it checked and passed over); other members are
// checked and passed over. False when the object is not well-formed or repeats a known key.
template <std::size_t N, class Read>
bool readObject(Cursor& cursor, int depth, const std::array<std::string_view, N>& keys,
                std::array<Seen, N>& seen, Read read) {
    if (!cursor.take('{')) {
        return false;
    }
    if (cursor.take('}')) {
        return true;
    }
    do {
        std::string_view key;
        if (!cursor.key(key)) {
            return false;
        }
        const std::size_t index = indexOf(keys, key);
        if (index < N) {
            if (seen[index] != Seen::missing) {
                return false;
            }
            const char* start = cursor.mark();
            if (cursor.null()) {
                seen[index] = Seen::null;
                continue;
            }
            if (read(cursor, index)) {
                seen[index] = Seen::value;
                continue;
            }
            seen[index] = Seen::other;
            cursor.rewind(start);
        }
        if (!cursor.skip(depth + 1)) {
            return false;
        }
    } while (cursor.take(','));
    return cursor.take('}');
}

// Calls `each(cursor)` at every element of an array.
template <class Each> bool readArray(Cursor& cursor, Each each) {
    if (!cursor.take('[')) {
        return false;
    }
    if (cursor.take(']')) {
        return true;
    }
    do {
        if (!each(cursor)) {
            return false;
        }
    } while (cursor.take(','));
    return cursor.take(']');
}

template <class E, std::size_t M>
bool readEnumeration(Cursor& cursor, const std::array<std::string_view, M>& texts, E& out) {
    std::string scratch;
    std::string_view text;
    if (!cursor.text(text, scratch)) {
        return false;
    }
    const std::size_t index = indexOf(texts, text);
    if (index == M) {
        return false;
    }
    out = static_cast<E>(index);
    return true;
}

template <std::size_t N>
bool allFound(const std::array<Seen, N>& seen, std::initializer_list<std::size_t> required) {
    for (const std::size_t index : required) {
        if (seen[index] != Seen::value) {
            return false;
        }
    }
    return true;
}

// An optional member: absent or null is nothing; anything but a string is left to the document
// reader.
bool optionalFound(Seen seen) {
    return seen != Seen::other;
}

constexpr std::array<std::string_view, 4> infoKeys{"id", "name", "kind", "version"};

bool readInfo(Cursor& cursor, int depth, InterceptorInfo& info) {
    std::array<Seen, 4> seen{};
    const bool read = readObject(cursor, depth, infoKeys, seen, [&](Cursor& c, std::size_t index) {
        switch (index) {
        case 0:
            return c.string(info.id);
        case 1:
            return c.string(info.name);
        case 2:
            return readEnumeration(c, WireValues::infoKinds, info.kind);
        default:
            return c.string(info.version);
        }
    });
    return read && allFound(seen, {0, 1, 2, 3});
}

constexpr std::array<std::string_view, 5> targetKeys{"id", "name", "kind", "state", "detail"};

bool readTarget(Cursor& cursor, int depth, InterceptorTarget& target) {
    std::array<Seen, 5> seen{};
    const bool read = readObject(cursor, depth, targetKeys, seen, [&](Cursor& c, std::size_t index) {
        switch (index) {
        case 0:
            return c.string(target.id);
        case 1:
            return c.string(target.name);
        case 2:
            return readEnumeration(c, WireValues::targetKinds, target.kind);
        case 3:
            return readEnumeration(c, WireValues::targetStates, target.state);
        default:
            return c.string(target.detail.emplace());
        }
    });
    if (seen[4] != Seen::value) {
        target.detail.reset();
    }
    return read && allFound(seen, {0, 1, 2, 3}) && optionalFound(seen[4]);
}

constexpr std::array<std::string_view, 5> configurationKeys{"enabled", "proxyHost", "proxyPort", "pacURL",
                                                            "hosts"};

bool readConfiguration(Cursor& cursor, int depth, InterceptorConfiguration& configuration) {
    std::array<Seen, 5> seen{};
    const bool read = readObject(cursor, depth, configurationKeys, seen, [&](Cursor& c, std::size_t index) {
        switch (index) {
        case 0:
            return c.boolean(configuration.enabled);
        case 1:
            return c.string(configuration.proxyHost);
        case 2:
            return c.integer(configuration.proxyPort);
        case 3:
            return c.string(configuration.pacURL);
        default:
            configuration.hosts.clear();
            return readArray(c, [&](Cursor& element) {
                if (configuration.hosts.empty()) {
                    configuration.hosts.reserve(4);
                }
                return element.string(configuration.hosts.emplace_back());
            });
        }
    });
    return read && allFound(seen, {0, 1, 2, 3, 4});
}

constexpr std::array<std::string_view, 12> topKeys{"type",   "versions", "interceptor", "pairingCode",
                                                   "token",  "targets",  "version",     "coreVersion",
                                                   "reason", "message",  "pem",         "configuration"};
enum Top : std::size_t {
    typeKey,
    versionsKey,
    interceptorKey,
    pairingCodeKey,
    tokenKey,
    targetsKey,
    versionKey,
    coreVersionKey,
    reasonKey,
    messageKey,
    pemKey,
    configurationKey
};

// Every known member of the top level, each as the type it has in the cases that carry it.
struct TopLevel {
    std::array<Seen, 12> seen{};
    std::string_view tag;
    std::string tagScratch;
    std::vector<std::int64_t> versions;
    InterceptorInfo interceptor;
    std::string pairingCode;
    std::string token;
    std::vector<InterceptorTarget> targets;
    std::int64_t version = 0;
    std::string coreVersion;
    InterceptorMessage::Rejection reason = InterceptorMessage::Rejection::denied;
    std::string message;
    std::string pem;
    InterceptorConfiguration configuration;

    // Members of nested objects are read at depth 2, as the document reader counts.
    bool readMember(Cursor& c, std::size_t index) {
        switch (index) {
        case typeKey:
            return c.text(tag, tagScratch);
        case versionsKey:
            versions.clear();
            return readArray(c, [&](Cursor& element) { return element.integer(versions.emplace_back()); });
        case interceptorKey:
            return readInfo(c, 1, interceptor);
        case pairingCodeKey:
            return c.string(pairingCode);
        case tokenKey:
            return c.string(token);
        case targetsKey:
            targets.clear();
            return readArray(c,
                             [&](Cursor& element) { return readTarget(element, 2, targets.emplace_back()); });
        case versionKey:
            return c.integer(version);
        case coreVersionKey:
            return c.string(coreVersion);
        case reasonKey:
            return readEnumeration(c, WireValues::rejections, reason);
        case messageKey:
            return c.string(message);
        case pemKey:
            return c.string(pem);
        default:
            return readConfiguration(c, 1, configuration);
        }
    }

    std::optional<std::string> optionalText(std::size_t index, std::string& value) const {
        return seen[index] == Seen::value ? std::optional<std::string>(std::move(value)) : std::nullopt;
    }

    std::optional<InterceptorMessage> build(std::size_t caseIndex) {
        switch (caseIndex) {
        case 0:
            if (!allFound(seen, {versionsKey, interceptorKey}) || !optionalFound(seen[pairingCodeKey]) ||
                !optionalFound(seen[tokenKey])) {
                return std::nullopt;
            }
            return InterceptorMessage{InterceptorMessage::Hello{std::move(versions), std::move(interceptor),
                                                                optionalText(pairingCodeKey, pairingCode),
                                                                optionalText(tokenKey, token)}};
        case 1:
            if (!allFound(seen, {targetsKey})) {
                return std::nullopt;
            }
            return InterceptorMessage{InterceptorMessage::Targets{std::move(targets)}};
        case 2:
            return InterceptorMessage{InterceptorMessage::CertificateRequest{}};
        case 3:
            if (!allFound(seen, {messageKey})) {
                return std::nullopt;
            }
            return InterceptorMessage{InterceptorMessage::AwaitingApproval{std::move(message)}};
        case 4:
            if (!allFound(seen, {versionKey, coreVersionKey, tokenKey})) {
                return std::nullopt;
            }
            return InterceptorMessage{
                InterceptorMessage::Welcome{version, std::move(coreVersion), std::move(token)}};
        case 5:
            if (!allFound(seen, {reasonKey, messageKey})) {
                return std::nullopt;
            }
            return InterceptorMessage{InterceptorMessage::Rejected{reason, std::move(message)}};
        case 6:
            if (!allFound(seen, {pemKey})) {
                return std::nullopt;
            }
            return InterceptorMessage{InterceptorMessage::Certificate{std::move(pem)}};
        default:
            if (!allFound(seen, {configurationKey})) {
                return std::nullopt;
            }
            return InterceptorMessage{InterceptorMessage::Configuration{std::move(configuration)}};
        }
    }
};

} // namespace

std::optional<InterceptorMessage> read(std::string_view text) {
    Cursor cursor(text);
    TopLevel top;
    const bool read = readObject(cursor, 0, topKeys, top.seen,
                                 [&](Cursor& c, std::size_t index) { return top.readMember(c, index); });
    if (!read || !cursor.atEnd() || top.seen[typeKey] != Seen::value) {
        return std::nullopt;
    }
    const std::size_t caseIndex = indexOf(WireValues::tags, top.tag);
    if (caseIndex == WireValues::tags.size()) {
        return std::nullopt;
    }
    return top.build(caseIndex);
}

} // namespace quibex::MessageReader
