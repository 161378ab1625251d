#include "MessageWriter.hpp"

#include "WireValues.hpp"

#include <QuibexText/Utf8.hpp>
#include <charconv>
#include <cstdint>

namespace quibex::MessageWriter {
namespace {

// The characters a string can't hold as they are.
constexpr bool needsEscape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c == '/';
}

void writeEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needsEscape(c)) {
            continue;
        }
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
}

void writeString(std::string& out, std::string_view text) {
    out += '"';
    if (Utf8::isWellFormed(text)) {
        writeEscaped(out, text);
    } else {
        writeEscaped(out, Utf8::repaired(text));
    }
    out += '"';
}

void writeInteger(std::string& out, std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// `"key":` for a key that needs no escaping.
void writeKey(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

void writeInfo(std::string& out, const InterceptorInfo& info) {
    writeKey(out, "id");
    writeString(out, info.id);
    out += ',';
    writeKey(out, "kind");
    writeString(out, WireValues::of(WireValues::infoKinds, info.kind));
    out += ',';
    writeKey(out, "name");
    writeString(out, info.name);
    out += ',';
    writeKey(out, "version");
    writeString(out, info.version);
}

void writeTarget(std::string& out, const InterceptorTarget& target) {
    out += '{';
    if (target.detail) {
        writeKey(out, "detail");
        writeString(out, *target.detail);
        out += ',';
    }
    writeKey(out, "id");
    writeString(out, target.id);
    out += ',';
    writeKey(out, "kind");
    writeString(out, WireValues::of(WireValues::targetKinds, target.kind));
    out += ',';
    writeKey(out, "name");
    writeString(out, target.name);
    out += ',';
    writeKey(out, "state");
    writeString(out, WireValues::of(WireValues::targetStates, target.state));
    out += '}';
}

void writeConfiguration(std::string& out, const InterceptorConfiguration& configuration) {
    writeKey(out, "enabled");
    out += configuration.enabled ? "true" : "false";
    out += ',';
    writeKey(out, "hosts");
    out += '[';
    for (std::size_t i = 0; i < configuration.hosts.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        writeString(out, configuration.hosts[i]);
    }
    out += "],";
    writeKey(out, "pacURL");
    writeString(out, configuration.pacURL);
    out += ',';
    writeKey(out, "proxyHost");
    writeString(out, configuration.proxyHost);
    out += ',';
    writeKey(out, "proxyPort");
    writeInteger(out, configuration.proxyPort);
}

// Each case's members in ascending key order; "type" takes its place among them.
struct CaseWriter {
    std::string& out;

    void type(std::string_view tag) const {
        writeKey(out, "type");
        out += '"';
        out += tag;
        out += '"';
    }

    void operator()(const InterceptorMessage::Hello& m) const {
        writeKey(out, "interceptor");
        out += '{';
        writeInfo(out, m.interceptor);
        out += "},";
        if (m.pairingCode) {
            writeKey(out, "pairingCode");
            writeString(out, *m.pairingCode);
            out += ',';
        }
        if (m.token) {
            writeKey(out, "token");
            writeString(out, *m.token);
            out += ',';
        }
        type("hello");
        out += ',';
        writeKey(out, "versions");
        out += '[';
        for (std::size_t i = 0; i < m.versions.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            writeInteger(out, m.versions[i]);
        }
        out += ']';
    }
    void operator()(const InterceptorMessage::Targets& m) const {
        writeKey(out, "targets");
        out += '[';
        for (std::size_t i = 0; i < m.targets.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            writeTarget(out, m.targets[i]);
        }
        out += "],";
        type("targets");
    }
    void operator()(const InterceptorMessage::CertificateRequest&) const { type("certificateRequest"); }
    void operator()(const InterceptorMessage::AwaitingApproval& m) const {
        writeKey(out, "message");
        writeString(out, m.message);
        out += ',';
        type("awaitingApproval");
    }
    void operator()(const InterceptorMessage::Welcome& m) const {
        writeKey(out, "coreVersion");
        writeString(out, m.coreVersion);
        out += ',';
        writeKey(out, "token");
        writeString(out, m.token);
        out += ',';
        type("welcome");
        out += ',';
        writeKey(out, "version");
        writeInteger(out, m.version);
    }
    void operator()(const InterceptorMessage::Rejected& m) const {
        writeKey(out, "message");
        writeString(out, m.message);
        out += ',';
        writeKey(out, "reason");
        writeString(out, WireValues::of(WireValues::rejections, m.reason));
        out += ',';
        type("rejected");
    }
    void operator()(const InterceptorMessage::Certificate& m) const {
        writeKey(out, "pem");
        writeString(out, m.pem);
        out += ',';
        type("certificate");
    }
    void operator()(const InterceptorMessage::Configuration& m) const {
        writeKey(out, "configuration");
        out += '{';
        writeConfiguration(out, m.configuration);
        out += "},";
        type("configuration");
    }
};

} // namespace

void write(std::string& out, const InterceptorMessage& message) {
    out += '{';
    std::visit(CaseWriter{out}, message.value);
    out += '}';
}

} // namespace quibex::MessageWriter
