// The streaming reader and the direct writer against the document-based reference they replaced:
// the same message or the same failure for texts at every edge of the reader, the same text for
// messages with awkward strings. The fuzz target MessageCodecDifferentialFuzz does this for any input.
#include "MessageWriter.hpp"
#include "QuibxInterceptorKit/InterceptorMessage.hpp"
#include "reference/ReferenceMessageCodec.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace quibex {
namespace {

// Wraps inner in depth brackets on each side; for example, nested(2, "1") gives [[1]]. It builds
// the depths 62 to 200 probed below.
std::string nested(int depth, std::string_view inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Both readers get each text, and message, coding path and description must all match, so any
// difference in what is accepted or in how a failure is reported shows up.
TEST(MessageCodecEquivalence, ReadsEveryTextAsTheDocumentReaderDoes) {
    const std::string configuration =
        R"({"configuration":{"enabled":true,"hosts":["a.example","b.example"],"pacURL":"http:\/\/h\/p.pac",)"
        R"("proxyHost":"127.0.0.1","proxyPort":9090},"type":"configuration"})";
    // Texts cover surrounding whitespace, a byte order mark, duplicate and escaped keys, lone
    // surrogates, numbers beyond int64 or with a leading zero, trailing text or commas, empty
    // input and deep nesting; the reference reader's result, success or failure, is the expected
    // one.
    const std::string texts[] = {
        configuration,
        " \t\r\n" + configuration + " \n",
        R"({"type":"hello","versions":[1,2],"interceptor":{"id":"i","name":"n","kind":"extension","version":"1"},"token":null,"pairingCode":""})",
        R"({"type":"hello","versions":[],"interceptor":{"id":"i","name":"n","kind":"extensionInterceptor","version":"1"}})",
        R"({"type":"hello","versions":[1.0],"interceptor":{"id":"i","name":"n","kind":"sdk","version":"1"}})",
        R"({"type":"hello","versions":[null],"interceptor":{"id":"i","name":"n","kind":"sdk","version":"1"}})",
        R"({"type":"hello","versions":[1],"interceptor":null})",
        R"({"type":"hello","versions":[1],"interceptor":{"id":"i","name":"n","kind":"sdk","version":1}})",
        R"({"type":"targets","targets":[{"id":"a","name":"A","kind":"simulator","state":"error","detail":null},{"id":"b","name":"B","kind":"app","state":"active","detail":""}]})",
        R"({"type":"targets","targets":[1]})",
        R"({"type":"targets","targets":{}})",
        R"({"type":"certificateRequest","pem":"x"})",
        R"({"type":"certificateRequest","unknown":{"deep":[1,2,{"x":[true,false,null]}],"n":-0}})",
        R"({"type":"certificateRequest","unknown":1.5e3})",
        R"({"type":"certificateRequest","unknown":1e400})",
        R"({"type":"certificateRequest","unknown":123456789012345678901234567890})",
        R"({"type":"awaitingApproval","message":"a\"b\\c\/d\b\f\n\r\t\u0000\u00e9\ud83d\ude00"})",
        R"({"type":"awaitingApproval","message":"\ud83d"})",
        R"({"type":"awaitingApproval","message":"\ude00"})",
        R"({"type":"awaitingApproval","message":"\x"})",
        "{\"type\":\"awaitingApproval\",\"message\":\"tab\there\"}",
        "{\"type\":\"awaitingApproval\",\"message\":\"\xC3\xA9\xE2\x80\xA6\"}",
        "{\"type\":\"awaitingApproval\",\"message\":\"\xC3\"}",
        "\xEF\xBB\xBF{\"type\":\"certificateRequest\"}",
        R"({"type":"welcome","version":1,"coreVersion":"2","token":"t"})",
        R"({"type":"welcome","version":-9223372036854775808,"coreVersion":"2","token":"t"})",
        R"({"type":"welcome","version":9223372036854775808,"coreVersion":"2","token":"t"})",
        R"({"type":"welcome","version":-9223372036854775809,"coreVersion":"2","token":"t"})",
        R"({"type":"welcome","version":01,"coreVersion":"2","token":"t"})",
        R"({"type":"welcome","version":"1","coreVersion":"2","token":"t"})",
        R"({"type":"welcome","version":1,"coreVersion":"2"})",
        R"({"type":"welcome","version":1,"coreVersion":"2","token":"t","version":2})",
        R"({"type":"rejected","reason":"denied","message":"m"})",
        R"({"type":"rejected","reason":"Denied","message":"m"})",
        R"({"type":"certificate","pem":"-----BEGIN-----"})",
        R"({"type":"Hello"})",
        R"({"type":null})",
        R"({"type":1})",
        R"({"typ\u0065":"certificateRequest"})",
        R"({"type":"certificateRequest","type":"welcome","version":1,"coreVersion":"2","token":"t"})",
        R"({"configuration":{"enabled":false,"proxyHost":"h","proxyPort":1,"pacURL":"p"},"type":"configuration"})",
        R"({"configuration":{"enabled":1,"hosts":[],"proxyHost":"h","proxyPort":1,"pacURL":"p"},"type":"configuration"})",
        R"({"configuration":{"enabled":true,"hosts":[],"proxyHost":"h","proxyPort":1.5,"pacURL":"p"},"type":"configuration"})",
        R"({"type":"certificateRequest"} x)",
        R"({"type":"certificateRequest",})",
        R"([{"type":"certificateRequest"}])",
        "",
        "{\"type\":\"certificateRequest\",\"x\":" + nested(62, "1") + "}",
        "{\"type\":\"certificateRequest\",\"x\":" + nested(63, "1") + "}",
        "{\"type\":\"certificateRequest\",\"x\":" + nested(64, "") + "}",
        "{\"type\":\"certificateRequest\",\"x\":" + nested(200, "") + "}",
        // Known members of another type, null or repeated inside, where the case does not need them
        // and where it does.
        R"({"versions":"x","interceptor":[1],"token":5,"targets":{},"reason":"nope","configuration":{"enabled":1},"type":"certificateRequest"})",
        R"({"type":"certificateRequest","interceptor":{"id":"a","id":"b"},"configuration":{"hosts":[1]}})",
        R"({"type":"hello","versions":[1],"interceptor":{"id":"a","name":"n","kind":"sdk","version":"1","id":"b"}})",
        R"({"type":"hello","versions":[1],"interceptor":{"id":"a","name":"n","kind":"sdk","version":"1"},"token":5})",
        R"({"type":"welcome","version":1,"coreVersion":"2","token":null,"pairingCode":7})",
        R"({"type":"targets","targets":[{"id":"a","name":"A","kind":"app","state":"active","detail":1}]})",
        R"({"type":"targets","targets":[{"id":"a","name":"A","kind":"app","state":"active"},null]})",
        R"({"configuration":{"enabled":true,"hosts":["a",null],"proxyHost":"h","proxyPort":1,"pacURL":"p"},"type":"configuration"})",
        R"({"pem":"p","reason":"deni\u0065d","message":"m","type":"rej\u0065cted"})",
        R"({"type":"hello","versions":[1],"interceptor":{"id":"a","name":"n","kind":"s\u0064k","version":"1"}})",
    };
    for (const auto& text : texts) {
        const auto current = reference::currentOutcome(text);
        const auto expected = reference::referenceOutcome(text);
        EXPECT_EQ(current.message, expected.message) << text;
        EXPECT_EQ(current.codingPath, expected.codingPath) << text;
        EXPECT_EQ(current.description, expected.description) << text;
    }
}

TEST(MessageCodecEquivalence, ReadsAndWritesEveryByteThatNeedsCareAtEveryPlaceOfAString) {
    // Strings are read and written eight bytes at a time: each awkward byte at every offset of
    // strings around those boundaries.
    const std::string awkward[] = {"\"",       "\\",   "/",       std::string(1, '\0'), "\x1f", "\x7f",
                                   "\xC3\xA9", "\xFF", "\xE2\x80"};
    // Lengths 0 to 18 with every insert offset put each awkward byte at every position across the
    // eight-byte boundaries at 8 and 16.
    for (std::size_t length = 0; length <= 18; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const auto& bytes : awkward) {
                // For example, length 3, offset 1 and a quote give a"bb.
                const std::string text = std::string(at, 'a') + bytes + std::string(length - at, 'b');
                const InterceptorMessage message{InterceptorMessage::Certificate{text}};
                const std::string written = message.jsonString();
                // The writer's text must equal the reference writer's byte for byte.
                EXPECT_EQ(written, reference::jsonString(message)) << text;
                // Both the written text and a text holding the raw bytes are read; several raw
                // forms are not valid JSON, and then both readers must fail with the same
                // description.
                for (const auto& read : {written, R"({"type":"certificate","pem":")" + text + "\"}"}) {
                    const auto current = reference::currentOutcome(read);
                    const auto expected = reference::referenceOutcome(read);
                    EXPECT_EQ(current.message, expected.message) << read;
                    EXPECT_EQ(current.description, expected.description) << read;
                }
            }
        }
    }
}

TEST(MessageCodecEquivalence, WritesEveryMessageAsTheCanonicalWriterDid) {
    // The explicit length 17 keeps the embedded NUL and the e after it, which construction from a
    // C string would cut off; the rest adds valid, invalid and truncated multi-byte sequences.
    const std::string awkward =
        std::string("a/b\"c\\d\x01\x1f\x7f\b\f\n\r\t\0e", 17) + "\xC3\xA9\xFF\xE2\x80" + "\xF0\x9F\x98\x80";
    // Messages include negative and INT64_MIN versions, empty optionals and lists, and a Rejection
    // cast from 9, outside the enumeration, whose written form must match the reference too.
    const InterceptorMessage messages[] = {
        InterceptorMessage::Hello{{1, -5, INT64_MIN},
                                  {awkward, "n", InterceptorInfo::Kind::extensionInterceptor, "1"},
                                  std::nullopt,
                                  ""},
        InterceptorMessage::Hello{{}, {"", "", InterceptorInfo::Kind::helper, ""}, awkward, std::nullopt},
        InterceptorMessage::Targets{
            {{"a", awkward, InterceptorTarget::Kind::app, InterceptorTarget::State::error, awkward},
             {"b", "B", InterceptorTarget::Kind::system, InterceptorTarget::State::inactive, std::nullopt}}},
        InterceptorMessage::Targets{},
        InterceptorMessage::CertificateRequest{},
        InterceptorMessage::AwaitingApproval{awkward},
        InterceptorMessage::Welcome{INT64_MAX, awkward, "t"},
        InterceptorMessage::Rejected{InterceptorMessage::Rejection::unsupportedVersion, awkward},
        InterceptorMessage::Rejected{static_cast<InterceptorMessage::Rejection>(9),
                                     "outside the enumeration"},
        InterceptorMessage::Certificate{awkward},
        InterceptorMessage::Configuration{{true, awkward, -1, "http://h/p.pac", {awkward, "", "x"}}},
        InterceptorMessage::Configuration{{false, "", 0, "", {}}},
    };
    for (const auto& message : messages) {
        // On a mismatch, the reference text is printed to show what was expected.
        EXPECT_EQ(message.jsonString(), reference::jsonString(message)) << reference::jsonString(message);
    }
}

TEST(MessageCodecEquivalence, WritesTheSameTextIntoAByteBufferAfterWhatItHolds) {
    // Sends write the text straight into a frame's payload: the same bytes, appended, also when the
    // buffer grows several times on the way (a long certificate with escapes and non-ASCII bytes).
    std::string longText;
    for (int i = 0; i < 700; ++i) {
        longText += "line/\\\"\xC3\xA9\n";
    }
    const InterceptorMessage messages[] = {
        InterceptorMessage::CertificateRequest{},
        InterceptorMessage::Configuration{
            {true, "127.0.0.1", 9090, "http://127.0.0.1:9090/quibex.pac", {"api.example.com", "a/b"}}},
        InterceptorMessage::Certificate{longText},
    };
    // These bytes are already in the buffer and must stay untouched in front of the appended text.
    const std::vector<std::uint8_t> held{0x81, 0x00, 0xFF};
    for (const auto& message : messages) {
        const std::string expected = reference::jsonString(message);
        // Reserving 0, 3 or 300 bytes changes the spare room the buffer starts with, so growth
        // during the write happens at different points.
        for (const std::size_t reserved : {std::size_t{0}, std::size_t{3}, std::size_t{300}}) {
            std::vector<std::uint8_t> buffer = held;
            buffer.reserve(reserved);
            MessageWriter::write(buffer, message);
            ASSERT_GE(buffer.size(), held.size());
            EXPECT_TRUE(std::equal(held.begin(), held.end(), buffer.begin()));
            // After the three held bytes, the rest must be exactly the reference text.
            EXPECT_EQ(std::string(buffer.begin() + 3, buffer.end()), expected) << "reserved " << reserved;
        }
    }
}

} // namespace
} // namespace quibex
