#include "MessageWriter.hpp"

#include "WireValues.hpp"
#include "WordScan.hpp"

#include <QuibexText/Utf8.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace quibex::MessageWriter {
namespace {

// The bytes of `word` a string can't hold as they are: a quote, a reverse solidus, a solidus, a
// control character.
constexpr std::uint64_t escapedBytes(std::uint64_t word) {
    return WordScan::stringStops(word) | WordScan::bytesEqual(word, '/');
}

constexpr bool needsEscape(unsigned char c) {
    return WordScan::isStringStop(c) || c == '/';
}

// The text being written: the buffer's own bytes (a string's, or a byte vector's, such as a frame's
// payload), written through a pointer, grown only when a piece does not fit, and cut to what was
// written by finish().
class Output {
public:
    template <class Bytes> explicit Output(Bytes& out) : m_buffer(&out), m_resize(&resizeBuffer<Bytes>) {
        const std::size_t used = out.size();
        resize(used, std::max(out.capacity(), used + 256));
    }

    void finish() { m_resize(m_buffer, written()); }

    void put(char c) {
        room(1);
        *m_p++ = c;
    }

    void put(std::string_view bytes) {
        if (bytes.empty()) {
            return; // its data may be null, which memcpy may not be given
        }
        room(bytes.size());
        std::memcpy(m_p, bytes.data(), bytes.size());
        m_p += bytes.size();
    }

    // `"key":`, for a key that needs no escaping.
    void key(std::string_view name) {
        room(name.size() + 3);
        *m_p++ = '"';
        std::memcpy(m_p, name.data(), name.size());
        m_p += name.size();
        *m_p++ = '"';
        *m_p++ = ':';
    }

    // A string with the escapes JSON requires, every solidus escaped, ill-formed UTF-8 as U+FFFD.
    void text(std::string_view value) {
        put('"');
        const std::size_t start = written();
        if (!escaped(value, true)) {
            // A byte above ASCII: the UTF-8 is checked (and repaired if it must be), then written again.
            m_p = m_base + start;
            if (Utf8::isWellFormed(value)) {
                escaped(value, false);
            } else {
                escaped(Utf8::repaired(value), false);
            }
        }
        put('"');
    }

    void integer(std::int64_t value) {
        room(20);
        m_p = std::to_chars(m_p, m_end, value).ptr;
    }

    void flag(bool value) { put(value ? std::string_view("true") : std::string_view("false")); }

private:
    template <class Bytes> static char* resizeBuffer(void* buffer, std::size_t size) {
        auto& bytes = *static_cast<Bytes*>(buffer);
        bytes.resize(size);
        return reinterpret_cast<char*>(bytes.data());
    }

    std::size_t written() const { return static_cast<std::size_t>(m_p - m_base); }

    // Resizes the buffer to `size` bytes and goes on after the first `used`.
    void resize(std::size_t used, std::size_t size) {
        m_base = m_resize(m_buffer, size);
        m_p = m_base + used;
        m_end = m_base + size;
    }

    void room(std::size_t bytes) {
        if (static_cast<std::size_t>(m_end - m_p) < bytes) {
            const std::size_t used = written();
            resize(used, std::max(static_cast<std::size_t>(m_end - m_base) * 2, used + bytes));
        }
    }

    // Writes `value` escaped. With `asciiOnly`, stops at the first byte above ASCII and returns false.
    bool escaped(std::string_view value, bool asciiOnly) {
        static constexpr char hex[] = "0123456789abcdef";
        const char* p = value.data();
        const char* const end = p + value.size();
        for (;;) {
            const char* stop = nextStop(p, end, asciiOnly);
            put(std::string_view(p, static_cast<std::size_t>(stop - p)));
            if (stop == end) {
                return true;
            }
            const auto c = static_cast<unsigned char>(*stop);
            if (c >= 0x80) {
                return false;
            }
            p = stop + 1;
            room(6);
            *m_p++ = '\\';
            switch (c) {
            case '"':
            case '\\':
            case '/':
                *m_p++ = static_cast<char>(c);
                break;
            case '\b':
                *m_p++ = 'b';
                break;
            case '\f':
                *m_p++ = 'f';
                break;
            case '\n':
                *m_p++ = 'n';
                break;
            case '\r':
                *m_p++ = 'r';
                break;
            case '\t':
                *m_p++ = 't';
                break;
            default:
                *m_p++ = 'u';
                *m_p++ = '0';
                *m_p++ = '0';
                *m_p++ = hex[c >> 4];
                *m_p++ = hex[c & 0xF];
            }
        }
    }

    // The first byte from `p` that is escaped (or, with `asciiOnly`, above ASCII); `end` if none.
    static const char* nextStop(const char* p, const char* end, bool asciiOnly) {
        const std::uint64_t high = asciiOnly ? WordScan::highBits : 0;
        while (end - p >= 8) {
            const std::uint64_t word = WordScan::load(p);
            if (const std::uint64_t stops = escapedBytes(word) | (word & high)) {
                return p + WordScan::firstFlagged(stops);
            }
            p += 8;
        }
        while (p != end) {
            const auto c = static_cast<unsigned char>(*p);
            if (needsEscape(c) || (asciiOnly && c >= 0x80)) {
                break;
            }
            ++p;
        }
        return p;
    }

    void* m_buffer;
    char* (*m_resize)(void* buffer, std::size_t size);
    char* m_base = nullptr;
    char* m_p = nullptr;
    char* m_end = nullptr;
};

// One object: each member is written as `member(key, value)`, in ascending key order by the caller.
class Object {
public:
    explicit Object(Output& out) : m_out(out) { m_out.put('{'); }

    void close() { m_out.put('}'); }

    void text(std::string_view key, std::string_view value) {
        name(key);
        m_out.text(value);
    }

    void optionalText(std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            text(key, *value);
        }
    }

    void integer(std::string_view key, std::int64_t value) {
        name(key);
        m_out.integer(value);
    }

    void flag(std::string_view key, bool value) {
        name(key);
        m_out.flag(value);
    }

    // `write(out, element)` writes each element.
    template <class T, class Write>
    void array(std::string_view key, const std::vector<T>& elements, Write write) {
        name(key);
        m_out.put('[');
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i > 0) {
                m_out.put(',');
            }
            write(m_out, elements[i]);
        }
        m_out.put(']');
    }

    // `write(object)` writes the nested object's members.
    template <class Write> void object(std::string_view key, Write write) {
        name(key);
        Object inner(m_out);
        write(inner);
        inner.close();
    }

private:
    void name(std::string_view key) {
        if (!m_first) {
            m_out.put(',');
        }
        m_first = false;
        m_out.key(key);
    }

    Output& m_out;
    bool m_first = true;
};

void writeText(Output& out, const std::string& value) {
    out.text(value);
}

void writeInteger(Output& out, std::int64_t value) {
    out.integer(value);
}

void writeTarget(Output& out, const InterceptorTarget& target) {
    Object o(out);
    o.optionalText("detail", target.detail);
    o.text("id", target.id);
    o.text("kind", WireValues::of(WireValues::targetKinds, target.kind));
    o.text("name", target.name);
    o.text("state", WireValues::of(WireValues::targetStates, target.state));
    o.close();
}

// Each case's members in ascending key order; "type" takes its place among them.
struct CaseWriter {
    Object& o;

    void operator()(const InterceptorMessage::Hello& m) const {
        o.object("interceptor", [&](Object& info) {
            info.text("id", m.interceptor.id);
            info.text("kind", WireValues::of(WireValues::infoKinds, m.interceptor.kind));
            info.text("name", m.interceptor.name);
            info.text("version", m.interceptor.version);
        });
        o.optionalText("pairingCode", m.pairingCode);
        o.optionalText("token", m.token);
        o.text("type", "hello");
        o.array("versions", m.versions, writeInteger);
    }
    void operator()(const InterceptorMessage::Targets& m) const {
        o.array("targets", m.targets, writeTarget);
        o.text("type", "targets");
    }
    void operator()(const InterceptorMessage::CertificateRequest&) const {
        o.text("type", "certificateRequest");
    }
    void operator()(const InterceptorMessage::AwaitingApproval& m) const {
        o.text("message", m.message);
        o.text("type", "awaitingApproval");
    }
    void operator()(const InterceptorMessage::Welcome& m) const {
        o.text("coreVersion", m.coreVersion);
        o.text("token", m.token);
        o.text("type", "welcome");
        o.integer("version", m.version);
    }
    void operator()(const InterceptorMessage::Rejected& m) const {
        o.text("message", m.message);
        o.text("reason", WireValues::of(WireValues::rejections, m.reason));
        o.text("type", "rejected");
    }
    void operator()(const InterceptorMessage::Certificate& m) const {
        o.text("pem", m.pem);
        o.text("type", "certificate");
    }
    void operator()(const InterceptorMessage::Configuration& m) const {
        const InterceptorConfiguration& c = m.configuration;
        o.object("configuration", [&](Object& configuration) {
            configuration.flag("enabled", c.enabled);
            configuration.array("hosts", c.hosts, writeText);
            configuration.text("pacURL", c.pacURL);
            configuration.text("proxyHost", c.proxyHost);
            configuration.integer("proxyPort", c.proxyPort);
        });
        o.text("type", "configuration");
    }
};

void writeMessage(Output& output, const InterceptorMessage& message) {
    Object top(output);
    std::visit(CaseWriter{top}, message.value);
    top.close();
    output.finish();
}

} // namespace

void write(std::string& out, const InterceptorMessage& message) {
    Output output(out);
    writeMessage(output, message);
}

void write(std::vector<std::uint8_t>& out, const InterceptorMessage& message) {
    Output output(out);
    writeMessage(output, message);
}

} // namespace quibex::MessageWriter
