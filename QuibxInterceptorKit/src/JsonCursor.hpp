#pragma once

#include "JsonNumbers.hpp"
#include "JsonStrings.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quibex {

// A pull parser over one JSON text: its tokens in order, each value read as the type the caller
// asks for. Every method returns false when the text does not continue as expected; the caller
// then gives up on the value (going back to mark()) or on the whole text. Strings are decoded by
// JsonStrings and numbers read by JsonNumbers.
class JsonCursor {
public:
    // Deeper values are refused by skip().
    static constexpr int maximumNesting = 64;

    explicit JsonCursor(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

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
    bool key(std::string_view& out) { return take('"') && JsonStrings::plain(m_p, m_end, out) && take(':'); }

    // A string decoded into `out`: as it stands when it has no escapes, else into room made once for
    // the whole string.
    bool string(std::string& out) {
        if (!take('"')) {
            return false;
        }
        const char* start = m_p;
        std::string_view plain;
        if (JsonStrings::plain(m_p, m_end, plain)) {
            out.assign(plain);
            return true;
        }
        m_p = start;
        out.clear();
        out.reserve(JsonStrings::escapedLength(m_p, m_end));
        return JsonStrings::decode(m_p, m_end, &out);
    }

    // A string as it stands in the text when it has no escapes, else decoded into `scratch`.
    bool text(std::string_view& out, std::string& scratch) {
        if (!take('"')) {
            return false;
        }
        const char* start = m_p;
        if (JsonStrings::plain(m_p, m_end, out)) {
            return true;
        }
        m_p = start;
        scratch.clear();
        if (!JsonStrings::decode(m_p, m_end, &scratch)) {
            return false;
        }
        out = scratch;
        return true;
    }

    bool integer(std::int64_t& out) {
        skipSpace();
        return JsonNumbers::integer(m_p, m_end, out);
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

    // Checks and passes over one value of any kind, nested `depth` deep.
    bool skip(int depth);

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

    bool skipString() { return take('"') && JsonStrings::decode(m_p, m_end, nullptr); }

    const char* m_p;
    const char* m_end;
};

} // namespace quibex
