// The message reader and writer as they were before the streaming ones: a JSON document first, then
// the canonical writer over it. Kept as the reference the differential fuzz target compares with.
#include "reference/ReferenceMessageCodec.hpp"

#include "reference/CanonicalJsonWriter.hpp"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace quibex::reference {
namespace {

using nlohmann::json;
using Path = std::vector<std::string>;

// Deeper documents are refused before parsing, so no input can exhaust the stack of the parser or
// of the value's destructor. Real messages nest three levels.
constexpr int maximumNesting = 64;

// Pairs each enumeration value with its text on the wire. Both directions search the table
// linearly.
template <class E, std::size_t N> using WireValues = std::array<std::pair<E, std::string_view>, N>;

constexpr WireValues<InterceptorInfo::Kind, 3> infoKinds{{
    {InterceptorInfo::Kind::helper, "helper"},
    {InterceptorInfo::Kind::sdk, "sdk"},
    {InterceptorInfo::Kind::extensionInterceptor, "extension"},
}};
constexpr WireValues<InterceptorTarget::Kind, 3> targetKinds{{
    {InterceptorTarget::Kind::simulator, "simulator"},
    {InterceptorTarget::Kind::system, "system"},
    {InterceptorTarget::Kind::app, "app"},
}};
constexpr WireValues<InterceptorTarget::State, 3> targetStates{{
    {InterceptorTarget::State::active, "active"},
    {InterceptorTarget::State::inactive, "inactive"},
    {InterceptorTarget::State::error, "error"},
}};
constexpr WireValues<InterceptorMessage::Rejection, 4> rejections{{
    {InterceptorMessage::Rejection::pairingRequired, "pairingRequired"},
    {InterceptorMessage::Rejection::badPairingCode, "badPairingCode"},
    {InterceptorMessage::Rejection::unsupportedVersion, "unsupportedVersion"},
    {InterceptorMessage::Rejection::denied, "denied"},
}};

// A value missing from the table is written as an empty string. The differential fuzz target
// builds such values, one past the last case, so the writer does not throw on them.
template <class E, std::size_t N> std::string wireValue(const WireValues<E, N>& values, E value) {
    for (const auto& [candidate, text] : values) {
        if (candidate == value) {
            return std::string(text);
        }
    }
    return {};
}

// Reads a parsed document, keeping the coding path of the member being read so every failure
// names where it happened.
class Reader {
public:
    // Keeps a reference to the object, so the document must outlive the Reader. `path` is the
    // coding path down to this object.
    Reader(const json& object, Path path) : m_object(object), m_path(std::move(path)) {}

    // A missing key and a null value both fail, with different descriptions. For example,
    // required("id", "String") on a null id fails at the path ending in "id" with "Expected String
    // value but found null instead".
    const json& required(const char* key, const char* expected) const {
        const auto it = m_object.find(key);
        if (it == m_object.end()) {
            fail(at(key), std::string("No value associated with key \"") + key + "\"");
        }
        if (it->is_null()) {
            fail(at(key), std::string("Expected ") + expected + " value but found null instead");
        }
        return *it;
    }

    // A null counts as absent, so {"token":null} reads as no token, the same as a missing one.
    const json* optional(const char* key) const {
        const auto it = m_object.find(key);
        return (it == m_object.end() || it->is_null()) ? nullptr : &*it;
    }

    std::string string(const char* key) const { return asString(required(key, "String"), at(key)); }

    std::optional<std::string> optionalString(const char* key) const {
        const json* value = optional(key);
        return value ? std::optional(asString(*value, at(key))) : std::nullopt;
    }

    std::int64_t integer(const char* key) const { return asInteger(required(key, "Int"), at(key)); }

    bool boolean(const char* key) const {
        const json& value = required(key, "Bool");
        if (!value.is_boolean()) {
            mismatch(at(key), "Bool", value);
        }
        return value.get<bool>();
    }

    // The string must match one of the wire texts exactly, including case. Any other string fails
    // and the description quotes it. fail never returns, so no return is needed after it.
    template <class E, std::size_t N> E enumeration(const char* key, const WireValues<E, N>& values) const {
        const std::string text = string(key);
        for (const auto& [candidate, wire] : values) {
            if (wire == text) {
                return candidate;
            }
        }
        fail(at(key), "Cannot initialize from invalid String value " + text);
    }

    // Returns a Reader for the nested object, with the key added to its path, so failures inside
    // it name the full route.
    Reader object(const char* key) const {
        const json& value = required(key, "Dictionary");
        if (!value.is_object()) {
            mismatch(at(key), "Dictionary", value);
        }
        return Reader(value, at(key));
    }

    // Calls `each(element, path)` for every element of the array at `key`.
    template <class Each> void array(const char* key, Each each) const {
        const json& value = required(key, "Array");
        if (!value.is_array()) {
            mismatch(at(key), "Array", value);
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            Path path = at(key);
            path.push_back("Index " + std::to_string(i));
            each(value[i], std::move(path));
        }
    }

    // Builds a new path for each call, leaving the Reader's own path unchanged.
    Path at(const char* key) const {
        Path path = m_path;
        path.emplace_back(key);
        return path;
    }

    [[noreturn]] static void fail(Path path, std::string description) {
        throw DecodingError(std::move(path), std::move(description));
    }

    [[noreturn]] static void mismatch(Path path, const char* expected, const json& found) {
        fail(std::move(path),
             std::string("Expected to decode ") + expected + " but found " + kindOf(found) + " instead");
    }

    static std::string asString(const json& value, Path path) {
        if (!value.is_string()) {
            mismatch(std::move(path), "String", value);
        }
        return value.get<std::string>();
    }

    // The parser stores non-negative integers as unsigned, so both storages are accepted. An
    // unsigned value above INT64_MAX, such as 9223372036854775808, fails as not fitting. Any float
    // fails the same way, even a whole one like 1.0. Strings and other kinds fail as a type
    // mismatch.
    static std::int64_t asInteger(const json& value, Path path) {
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                fail(std::move(path), "Parsed JSON number <" + value.dump() + "> does not fit in Int");
            }
            return static_cast<std::int64_t>(value.get<std::uint64_t>());
        }
        if (value.is_number_integer()) {
            return value.get<std::int64_t>();
        }
        if (value.is_number_float()) {
            fail(std::move(path), "Parsed JSON number <" + value.dump() + "> does not fit in Int");
        }
        mismatch(std::move(path), "Int", value);
    }

private:
    // Every number kind, and any kind not listed, is described as "a number".
    static std::string kindOf(const json& value) {
        switch (value.type()) {
        case json::value_t::object:
            return "a dictionary";
        case json::value_t::array:
            return "an array";
        case json::value_t::string:
            return "a string";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::null:
            return "null";
        default:
            return "a number";
        }
    }

    const json& m_object;
    Path m_path;
};

json encode(const InterceptorInfo& info) {
    return json::object({{"id", info.id},
                         {"name", info.name},
                         {"kind", wireValue(infoKinds, info.kind)},
                         {"version", info.version}});
}

InterceptorInfo decodeInfo(const Reader& r) {
    return InterceptorInfo{r.string("id"), r.string("name"), r.enumeration("kind", infoKinds),
                           r.string("version")};
}

// "detail" is written only when present, so a target without one round-trips with no null member.
json encode(const InterceptorTarget& target) {
    json object = json::object({{"id", target.id},
                                {"name", target.name},
                                {"kind", wireValue(targetKinds, target.kind)},
                                {"state", wireValue(targetStates, target.state)}});
    if (target.detail) {
        object["detail"] = *target.detail;
    }
    return object;
}

InterceptorTarget decodeTarget(const Reader& r) {
    return InterceptorTarget{r.string("id"), r.string("name"), r.enumeration("kind", targetKinds),
                             r.enumeration("state", targetStates), r.optionalString("detail")};
}

json encode(const InterceptorConfiguration& configuration) {
    return json::object({{"enabled", configuration.enabled},
                         {"proxyHost", configuration.proxyHost},
                         {"proxyPort", configuration.proxyPort},
                         {"pacURL", configuration.pacURL},
                         {"hosts", configuration.hosts}});
}

// Members are read in this order, so when several are wrong the failure reported is for the first
// of them, starting with enabled.
InterceptorConfiguration decodeConfiguration(const Reader& r) {
    InterceptorConfiguration configuration;
    configuration.enabled = r.boolean("enabled");
    configuration.proxyHost = r.string("proxyHost");
    configuration.proxyPort = r.integer("proxyPort");
    configuration.pacURL = r.string("pacURL");
    r.array("hosts", [&](const json& host, Path path) {
        configuration.hosts.push_back(Reader::asString(host, std::move(path)));
    });
    return configuration;
}

// Adds one alternative's members to an object that already holds "type". jsonString applies it
// with std::visit.
struct Encoder {
    json& object;

    void operator()(const InterceptorMessage::Hello& m) const {
        object["versions"] = m.versions;
        object["interceptor"] = encode(m.interceptor);
        if (m.pairingCode) {
            object["pairingCode"] = *m.pairingCode;
        }
        if (m.token) {
            object["token"] = *m.token;
        }
    }
    void operator()(const InterceptorMessage::Targets& m) const {
        json targets = json::array();
        for (const auto& target : m.targets) {
            targets.push_back(encode(target));
        }
        object["targets"] = std::move(targets);
    }
    void operator()(const InterceptorMessage::CertificateRequest&) const {}
    void operator()(const InterceptorMessage::AwaitingApproval& m) const { object["message"] = m.message; }
    void operator()(const InterceptorMessage::Welcome& m) const {
        object["version"] = m.version;
        object["coreVersion"] = m.coreVersion;
        object["token"] = m.token;
    }
    void operator()(const InterceptorMessage::Rejected& m) const {
        object["reason"] = wireValue(rejections, m.reason);
        object["message"] = m.message;
    }
    void operator()(const InterceptorMessage::Certificate& m) const { object["pem"] = m.pem; }
    void operator()(const InterceptorMessage::Configuration& m) const {
        object["configuration"] = encode(m.configuration);
    }
};

// The tag at index i names the variant alternative at index i. typeOf and decodeCase both rely on
// this order matching InterceptorMessage's alternatives.
constexpr std::array<std::string_view, 8> tags{
    "hello",   "targets",  "certificateRequest", "awaitingApproval",
    "welcome", "rejected", "certificate",        "configuration"};

// index comes from the position of the tag in `tags`, so the default branch is reached only for
// index 7, configuration.
InterceptorMessage decodeCase(std::size_t index, const Reader& r) {
    switch (index) {
    case 0: {
        InterceptorMessage::Hello m;
        // versions is read before interceptor, so a bad versions array is the failure reported
        // even when interceptor is also wrong.
        r.array("versions", [&](const json& v, Path path) {
            m.versions.push_back(Reader::asInteger(v, std::move(path)));
        });
        m.interceptor = decodeInfo(r.object("interceptor"));
        m.pairingCode = r.optionalString("pairingCode");
        m.token = r.optionalString("token");
        return m;
    }
    case 1: {
        InterceptorMessage::Targets m;
        // Each element must be an object. Anything else fails as a Dictionary mismatch at that
        // element's path.
        r.array("targets", [&](const json& v, Path path) {
            if (!v.is_object()) {
                Reader::mismatch(path, "Dictionary", v);
            }
            m.targets.push_back(decodeTarget(Reader(v, std::move(path))));
        });
        return m;
    }
    case 2:
        // Only the members named in each case are read, so extra members are ignored, here and for
        // every type.
        return InterceptorMessage::CertificateRequest{};
    case 3:
        return InterceptorMessage::AwaitingApproval{r.string("message")};
    case 4: {
        InterceptorMessage::Welcome m;
        m.version = r.integer("version");
        m.coreVersion = r.string("coreVersion");
        m.token = r.string("token");
        return m;
    }
    case 5: {
        InterceptorMessage::Rejected m;
        m.reason = r.enumeration("reason", rejections);
        m.message = r.string("message");
        return m;
    }
    case 6:
        return InterceptorMessage::Certificate{r.string("pem")};
    default:
        return InterceptorMessage::Configuration{decodeConfiguration(r.object("configuration"))};
    }
}

// The deepest nesting of arrays and objects in `text`, stopping early once it passes `limit`.
// Brackets inside strings do not count.
int nestingDepth(std::string_view text, int limit) {
    // Tracks the current depth and the deepest point reached. `escaped` skips the character after
    // a backslash inside a string, so "\"" does not end the string. "[[1]]" gives 2, while ["[["]
    // gives 1.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Returns as soon as the limit is passed, so a deep input is not scanned to its end.
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) {
                return deepest;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::string_view typeOf(const InterceptorMessage& message) {
    return tags.at(message.value.index());
}

} // namespace

// "type" goes in first, then the variant's members. Insertion order does not matter, because the
// canonical writer sorts the keys.
std::string jsonString(const InterceptorMessage& message) {
    json object = json::object();
    object["type"] = std::string(typeOf(message));
    std::visit(Encoder{object}, message.value);
    return writeCanonicalJson(object);
}

InterceptorMessage fromJsonString(std::string_view text) {
    // Checked on the raw text before parsing. Exactly 64 levels are allowed, and 65 fail with an
    // empty coding path.
    if (nestingDepth(text, maximumNesting) > maximumNesting) {
        Reader::fail({}, "The given data nests deeper than " + std::to_string(maximumNesting) + " levels");
    }
    json document;
    try {
        // Parser errors become a DecodingError with an empty path, and the library's message is
        // appended to the description.
        document = json::parse(text);
    } catch (const json::exception& error) {
        Reader::fail({}, std::string("The given data was not valid JSON: ") + error.what());
    }
    // A top level that is not an object fails at the empty path. "[1]", for example, gives
    // "Expected to decode Dictionary but found an array instead".
    if (!document.is_object()) {
        Reader::mismatch({}, "Dictionary", document);
    }
    const Reader reader(document, {});
    // "type" must be a string. A string that is not a known tag fails at the path "type".
    const std::string tag = reader.string("type");
    for (std::size_t index = 0; index < tags.size(); ++index) {
        if (tag == tags[index]) {
            return decodeCase(index, reader);
        }
    }
    Reader::fail({"type"}, "Unknown message type " + tag);
}

namespace {

// Records either the message or the failure's coding path and description. Only DecodingError is
// caught, so any other exception leaves this function.
template <class Read> Outcome outcomeOf(Read read, std::string_view text) {
    Outcome outcome;
    try {
        outcome.message = read(text);
    } catch (const DecodingError& error) {
        outcome.codingPath = error.codingPath;
        outcome.description = error.description;
    }
    return outcome;
}

} // namespace

// The library's own reader and this reference reader, wrapped the same way so the fuzz target can
// compare their outcomes.
Outcome currentOutcome(std::string_view text) {
    return outcomeOf([](std::string_view t) { return InterceptorMessage::fromJsonString(t); }, text);
}

Outcome referenceOutcome(std::string_view text) {
    return outcomeOf([](std::string_view t) { return fromJsonString(t); }, text);
}

} // namespace quibex::reference
