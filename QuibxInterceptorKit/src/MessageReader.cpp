#include "MessageReader.hpp"

#include "JsonCursor.hpp"
#include "WireValues.hpp"

#include <array>
#include <cstdint>

namespace quibex::MessageReader {
namespace {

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
bool readObject(JsonCursor& cursor, int depth, const std::array<std::string_view, N>& keys,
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
template <class Each> bool readArray(JsonCursor& cursor, Each each) {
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
bool readEnumeration(JsonCursor& cursor, const std::array<std::string_view, M>& texts, E& out) {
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

bool readInfo(JsonCursor& cursor, int depth, InterceptorInfo& info) {
    std::array<Seen, 4> seen{};
    const bool read = readObject(cursor, depth, infoKeys, seen, [&](JsonCursor& c, std::size_t index) {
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

bool readTarget(JsonCursor& cursor, int depth, InterceptorTarget& target) {
    std::array<Seen, 5> seen{};
    const bool read = readObject(cursor, depth, targetKeys, seen, [&](JsonCursor& c, std::size_t index) {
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

bool readConfiguration(JsonCursor& cursor, int depth, InterceptorConfiguration& configuration) {
    std::array<Seen, 5> seen{};
    const bool read =
        readObject(cursor, depth, configurationKeys, seen, [&](JsonCursor& c, std::size_t index) {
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
                return readArray(c, [&](JsonCursor& element) {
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
    bool readMember(JsonCursor& c, std::size_t index) {
        switch (index) {
        case typeKey:
            return c.text(tag, tagScratch);
        case versionsKey:
            versions.clear();
            return readArray(c,
                             [&](JsonCursor& element) { return element.integer(versions.emplace_back()); });
        case interceptorKey:
            return readInfo(c, 1, interceptor);
        case pairingCodeKey:
            return c.string(pairingCode);
        case tokenKey:
            return c.string(token);
        case targetsKey:
            targets.clear();
            return readArray(
                c, [&](JsonCursor& element) { return readTarget(element, 2, targets.emplace_back()); });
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
    JsonCursor cursor(text);
    TopLevel top;
    const bool read = readObject(cursor, 0, topKeys, top.seen,
                                 [&](JsonCursor& c, std::size_t index) { return top.readMember(c, index); });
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
