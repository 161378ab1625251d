#include "MessageReader.hpp"

#include "WireValues.hpp"

#include <QuibexText/Utf8.hpp>
#include <array>
#include <cstdint>
#include <limits>

namespace quibex::MessageReader {
namespace {

// Deeper values are left to the document reader, which refuses them with its own text.
constexpr int maximumNesting = 64;

// A pull parser over one JSON text. Every method returns false when the text does not continue as
// expected; the caller then gives up on the whole text.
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

    // A key without escapes, as it stands in the text.
    bool key(std::string_view& out) {
        if (!take('"')) {
            return false;
        }
        const char* start = m_p;
        while (m_p != m_end && *m_p != '"') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '\\' || c < 0x20) {
                return false;
            }
            ++m_p;
        }
        if (m_p == m_end) {
            return false;
        }
        out = std::string_view(start, static_cast<std::size_t>(m_p - start));
        ++m_p;
        return Utf8::isWellFormed(out) && take(':');
    }

    bool string(std::string& out) {
        out.clear();
        return scanString(&out);
    }

    // A string checked and passed over, or decoded into `out` when there is one.
    bool scanString(std::string* out) {
        if (!take('"')) {
            return false;
        }
        const char* plain = m_p;
        bool ascii = true;
        for (;;) {
            while (m_p != m_end) {
                const auto c = static_cast<unsigned char>(*m_p);
                if (c < 0x20 || c == '"' || c == '\\') {
                    break;
                }
                ascii = ascii && c < 0x80;
                ++m_p;
            }
            if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20) {
                return false;
            }
            const std::string_view run(plain, static_cast<std::size_t>(m_p - plain));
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
            std::string ignored;
            if (!escape(out != nullptr ? *out : ignored)) {
                return false;
            }
            plain = m_p;
            ascii = true;
        }
    }

    bool integer(std::int64_t& out) {
        skipSpace();
        const bool negative = m_p != m_end && *m_p == '-';
        if (negative) {
            ++m_p;
        }
        if (m_p == m_end || *m_p < '0' || *m_p > '9') {
            return false;
        }
        std::uint64_t magnitude = 0;
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
                const auto digit = static_cast<std::uint64_t>(*m_p - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    return false;
                }
                magnitude = magnitude * 10 + digit;
                ++m_p;
            }
        }
        if (m_p != m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E')) {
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

    const char* position() const { return m_p; }

private:
    void skipSpace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
            ++m_p;
        }
    }

    bool literal(std::string_view word) {
        skipSpace();
        if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) {
            return false;
        }
        m_p += word.size();
        return true;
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

    bool escape(std::string& out) {
        if (m_p == m_end) {
            return false;
        }
        switch (*m_p++) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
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
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        return true;
    }

    const char* m_p;
    const char* m_end;
};

// Where each known member's value starts in the text, found in one pass over an object whose other
// members are checked and passed over. A known key seen twice gives up (the document reader keeps
// the last one; that is its call).
template <std::size_t N> class Members {
public:
    explicit Members(const std::array<std::string_view, N>& keys) : m_keys(keys) {}

    bool scan(Cursor& cursor, int depth) {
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
            std::size_t index = 0;
            while (index < N && m_keys[index] != key) {
                ++index;
            }
            if (index < N) {
                if (m_values[index] != nullptr) {
                    return false;
                }
                cursor.peek();
                m_values[index] = cursor.position();
            }
            if (!cursor.skip(depth + 1)) {
                return false;
            }
        } while (cursor.take(','));
        return cursor.take('}');
    }

    // A cursor at the value of the index-th key, or nothing when the member is missing.
    std::optional<Cursor> at(std::size_t index, const char* end) const {
        if (m_values[index] == nullptr) {
            return std::nullopt;
        }
        return Cursor(std::string_view(m_values[index], static_cast<std::size_t>(end - m_values[index])));
    }

private:
    const std::array<std::string_view, N>& m_keys;
    std::array<const char*, N> m_values{};
};

// The readers of one member's value. A missing required member, a null one, or a value of another
// type gives up.
class Fields {
public:
    explicit Fields(const char* end) : m_end(end) {}

    template <std::size_t N> bool string(const Members<N>& members, std::size_t index, std::string& out) const {
        auto cursor = members.at(index, m_end);
        return cursor && cursor->string(out);
    }

    template <std::size_t N>
    bool optionalString(const Members<N>& members, std::size_t index, std::optional<std::string>& out) const {
        auto cursor = members.at(index, m_end);
        if (!cursor) {
            out.reset();
            return true;
        }
        if (cursor->null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return cursor->string(*out);
    }

    template <std::size_t N> bool integer(const Members<N>& members, std::size_t index, std::int64_t& out) const {
        auto cursor = members.at(index, m_end);
        return cursor && cursor->integer(out);
    }

    template <std::size_t N> bool boolean(const Members<N>& members, std::size_t index, bool& out) const {
        auto cursor = members.at(index, m_end);
        return cursor && cursor->boolean(out);
    }

    template <class E, std::size_t N, std::size_t M>
    bool enumeration(const Members<N>& members, std::size_t index, const std::array<std::string_view, M>& texts,
                     E& out) const {
        std::string text;
        if (!string(members, index, text)) {
            return false;
        }
        for (std::size_t i = 0; i < M; ++i) {
            if (texts[i] == text) {
                out = static_cast<E>(i);
                return true;
            }
        }
        return false;
    }

    // Calls `each(cursor)` with the cursor at every element of the array member.
    template <std::size_t N, class Each> bool array(const Members<N>& members, std::size_t index, Each each) const {
        auto cursor = members.at(index, m_end);
        if (!cursor || !cursor->take('[')) {
            return false;
        }
        if (cursor->take(']')) {
            return true;
        }
        do {
            if (!each(*cursor)) {
                return false;
            }
        } while (cursor->take(','));
        return cursor->take(']');
    }

    const char* end() const { return m_end; }

private:
    const char* m_end;
};

constexpr std::array<std::string_view, 12> topKeys{"type",    "versions", "interceptor", "pairingCode",
                                                   "token",   "targets",  "version",     "coreVersion",
                                                   "reason",  "message",  "pem",         "configuration"};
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

constexpr std::array<std::string_view, 4> infoKeys{"id", "name", "kind", "version"};
constexpr std::array<std::string_view, 5> targetKeys{"id", "name", "kind", "state", "detail"};
constexpr std::array<std::string_view, 5> configurationKeys{"enabled", "proxyHost", "proxyPort", "pacURL",
                                                            "hosts"};

// The object at a member (or at the cursor), its known members located.
template <std::size_t N> std::optional<Members<N>> objectAt(Cursor& cursor, const std::array<std::string_view, N>& keys) {
    Members<N> members(keys);
    if (!members.scan(cursor, 1)) {
        return std::nullopt;
    }
    return members;
}

template <std::size_t N, std::size_t M>
std::optional<Members<M>> memberObject(const Members<N>& outer, std::size_t index, const char* end,
                                       const std::array<std::string_view, M>& keys) {
    auto cursor = outer.at(index, end);
    if (!cursor) {
        return std::nullopt;
    }
    return objectAt(*cursor, keys);
}

bool readInfo(const Members<4>& m, const Fields& f, InterceptorInfo& info) {
    return f.string(m, 0, info.id) && f.string(m, 1, info.name) &&
           f.enumeration(m, 2, WireValues::infoKinds, info.kind) && f.string(m, 3, info.version);
}

bool readTarget(const Members<5>& m, const Fields& f, InterceptorTarget& target) {
    return f.string(m, 0, target.id) && f.string(m, 1, target.name) &&
           f.enumeration(m, 2, WireValues::targetKinds, target.kind) &&
           f.enumeration(m, 3, WireValues::targetStates, target.state) && f.optionalString(m, 4, target.detail);
}

bool readConfiguration(const Members<5>& m, const Fields& f, InterceptorConfiguration& configuration) {
    return f.boolean(m, 0, configuration.enabled) && f.string(m, 1, configuration.proxyHost) &&
           f.integer(m, 2, configuration.proxyPort) && f.string(m, 3, configuration.pacURL) &&
           f.array(m, 4, [&](Cursor& element) {
               configuration.hosts.emplace_back();
               return element.string(configuration.hosts.back());
           });
}

std::optional<InterceptorMessage> readCase(std::size_t index, const Members<12>& m, const Fields& f) {
    switch (index) {
    case 0: {
        InterceptorMessage::Hello hello;
        const bool read =
            f.array(m, versionsKey,
                    [&](Cursor& element) { return element.integer(hello.versions.emplace_back()); });
        if (!read) {
            return std::nullopt;
        }
        auto info = memberObject(m, interceptorKey, f.end(), infoKeys);
        if (!info || !readInfo(*info, f, hello.interceptor) || !f.optionalString(m, pairingCodeKey, hello.pairingCode) ||
            !f.optionalString(m, tokenKey, hello.token)) {
            return std::nullopt;
        }
        return InterceptorMessage{std::move(hello)};
    }
    case 1: {
        InterceptorMessage::Targets targets;
        const bool read = f.array(m, targetsKey, [&](Cursor& element) {
            auto target = objectAt(element, targetKeys);
            return target && readTarget(*target, f, targets.targets.emplace_back());
        });
        if (!read) {
            return std::nullopt;
        }
        return InterceptorMessage{std::move(targets)};
    }
    case 2:
        return InterceptorMessage{InterceptorMessage::CertificateRequest{}};
    case 3: {
        InterceptorMessage::AwaitingApproval awaiting;
        if (!f.string(m, messageKey, awaiting.message)) {
            return std::nullopt;
        }
        return InterceptorMessage{std::move(awaiting)};
    }
    case 4: {
        InterceptorMessage::Welcome welcome;
        if (!f.integer(m, versionKey, welcome.version) || !f.string(m, coreVersionKey, welcome.coreVersion) ||
            !f.string(m, tokenKey, welcome.token)) {
            return std::nullopt;
        }
        return InterceptorMessage{std::move(welcome)};
    }
    case 5: {
        InterceptorMessage::Rejected rejected;
        if (!f.enumeration(m, reasonKey, WireValues::rejections, rejected.reason) ||
            !f.string(m, messageKey, rejected.message)) {
            return std::nullopt;
        }
        return InterceptorMessage{std::move(rejected)};
    }
    case 6: {
        InterceptorMessage::Certificate certificate;
        if (!f.string(m, pemKey, certificate.pem)) {
            return std::nullopt;
        }
        return InterceptorMessage{std::move(certificate)};
    }
    default: {
        InterceptorMessage::Configuration configuration;
        auto members = memberObject(m, configurationKey, f.end(), configurationKeys);
        if (!members || !readConfiguration(*members, f, configuration.configuration)) {
            return std::nullopt;
        }
        return InterceptorMessage{std::move(configuration)};
    }
    }
}

} // namespace

std::optional<InterceptorMessage> read(std::string_view text) {
    Cursor cursor(text);
    Members<12> members(topKeys);
    if (!members.scan(cursor, 0) || !cursor.atEnd()) {
        return std::nullopt;
    }
    const Fields fields(text.data() + text.size());
    std::string tag;
    if (!fields.string(members, typeKey, tag)) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < WireValues::tags.size(); ++index) {
        if (tag == WireValues::tags[index]) {
            return readCase(index, members, fields);
        }
    }
    return std::nullopt;
}

} // namespace quibex::MessageReader
