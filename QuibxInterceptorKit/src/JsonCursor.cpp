/*
 * Checks one JSON value of any kind and moves the cursor past it, nothing kept, calling itself for
 * each member or element with depth one greater.
 */
#include "JsonCursor.hpp"

namespace quibex {

bool JsonCursor::skip(int depth) {
    // The check comes before any byte is read, so a call with depth 0 accepts containers nested 64
    // levels deep and refuses the 65th.
    if (depth >= maximumNesting) {
        return false;
    }
    switch (peek()) {
    case '"':
        return skipString();
    case '{': {
        ++m_p;
        if (take('}')) {
            return true;
        }
        do {
            if (!skipString() || !take(':') || !skip(depth + 1)) {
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
        // Anything else must be an integer that fits std::int64_t, so a number with a fraction or
        // exponent fails the skip.
        std::int64_t ignored = 0;
        return integer(ignored);
    }
    }
}

} // namespace quibex
