#include "QuibxInterceptorKit/InterceptorMessage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quibex {
namespace {

using M = InterceptorMessage;

// Interceptor info shared by the canonical and size checks; its helper kind is written as
// "helper".
InterceptorInfo helperInfo() {
    return {"8F14E45F-CEA1-4B6C", "Quibex Helper", InterceptorInfo::Kind::helper, "1.0.0"};
}

// One canonical row: name becomes the test name suffix, message must be written as text, and text
// must read back as message.
struct CanonicalCase {
    const char* name;
    M message;
    const char* text;
};

class CanonicalText : public testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalText, IsWrittenExactlyAndReadsBackEqual) {
    const auto& c = GetParam();
    EXPECT_EQ(c.message.jsonString(), c.text);
    // Writing the same message twice must yield identical text, so the output is deterministic.
    EXPECT_EQ(c.message.jsonString(), c.message.jsonString());
    EXPECT_EQ(M::fromJsonString(c.text), c.message);
}

// Rows cover every message alternative. Kind::extensionInterceptor is written as "extension". An
// empty-string token or detail is written, while a nullopt one is left out. A disabled
// configuration with port -1 and no hosts is still written in full.
INSTANTIATE_TEST_SUITE_P(
    EveryCase, CanonicalText,
    testing::Values(
        CanonicalCase{
            "helloOnFirstContact", M::Hello{{1}, helperInfo(), std::nullopt, std::nullopt},
            R"({"interceptor":{"id":"8F14E45F-CEA1-4B6C","kind":"helper","name":"Quibex Helper","version":"1.0.0"},"type":"hello","versions":[1]})"},
        CanonicalCase{
            "helloWithCodeAndToken",
            M::Hello{{1, 2}, {"i", "n", InterceptorInfo::Kind::extensionInterceptor, "v"}, "123456", ""},
            R"({"interceptor":{"id":"i","kind":"extension","name":"n","version":"v"},"pairingCode":"123456","token":"","type":"hello","versions":[1,2]})"},
        CanonicalCase{
            "targets",
            M::Targets{
                {{"mac", "This Mac (system proxy)", InterceptorTarget::Kind::system,
                  InterceptorTarget::State::active, std::nullopt},
                 {"sim-1", "iPhone 15", InterceptorTarget::Kind::simulator, InterceptorTarget::State::error,
                  ""},
                 {"a", "App", InterceptorTarget::Kind::app, InterceptorTarget::State::inactive, "no cert"}}},
            R"j({"targets":[{"id":"mac","kind":"system","name":"This Mac (system proxy)","state":"active"},{"detail":"","id":"sim-1","kind":"simulator","name":"iPhone 15","state":"error"},{"detail":"no cert","id":"a","kind":"app","name":"App","state":"inactive"}],"type":"targets"})j"},
        CanonicalCase{"certificateRequest", M::CertificateRequest{}, R"({"type":"certificateRequest"})"},
        CanonicalCase{"awaitingApproval", M::AwaitingApproval{"Allow “Quibex Helper” in Quibex…"},
                      R"({"message":"Allow “Quibex Helper” in Quibex…","type":"awaitingApproval"})"},
        CanonicalCase{"welcome", M::Welcome{1, "2.3.0", "tok"},
                      R"({"coreVersion":"2.3.0","token":"tok","type":"welcome","version":1})"},
        CanonicalCase{"rejected", M::Rejected{M::Rejection::badPairingCode, "Wrong code"},
                      R"({"message":"Wrong code","reason":"badPairingCode","type":"rejected"})"},
        CanonicalCase{"certificateWithEscapes", M::Certificate{"-----BEGIN/END-----\n\"q\"\\\t\x01"},
                      R"({"pem":"-----BEGIN\/END-----\n\"q\"\\\t\u0001","type":"certificate"})"},
        CanonicalCase{
            "configuration",
            M::Configuration{{true,
                              "127.0.0.1",
                              9090,
                              "http://127.0.0.1:9090/proxy.pac",
                              {"api.example.com", "example.org"}}},
            R"({"configuration":{"enabled":true,"hosts":["api.example.com","example.org"],"pacURL":"http:\/\/127.0.0.1:9090\/proxy.pac","proxyHost":"127.0.0.1","proxyPort":9090},"type":"configuration"})"},
        CanonicalCase{
            "configurationDisabled", M::Configuration{{false, "", -1, "", {}}},
            R"({"configuration":{"enabled":false,"hosts":[],"pacURL":"","proxyHost":"","proxyPort":-1},"type":"configuration"})"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(InterceptorMessage, ReaderAcceptsAnyOrderWhitespacePlainSolidusUnknownMembersAndNullOptionals) {
    // Spaces around tokens, shuffled members, nested unknown members, extra members inside
    // interceptor, an escaped solidus reading as a plain one, and null optionals are all accepted.
    const auto hello = M::fromJsonString(R"(
        { "versions" : [ 1 ] , "token" : null, "extra": {"deep": [1, 2]},
          "interceptor" : { "version" : "1\/0", "kind":"helper", "name":"N", "id":"x", "more": true },
          "type" : "hello", "pairingCode": null })");
    EXPECT_EQ(hello,
              M(M::Hello{{1}, {"x", "N", InterceptorInfo::Kind::helper, "1/0"}, std::nullopt, std::nullopt}));

    // A member belonging to another message type, here pem, is ignored rather than rejected.
    EXPECT_EQ(M::fromJsonString(R"({"type":"certificateRequest","pem":"x"})"), M(M::CertificateRequest{}));
    EXPECT_EQ(
        M::fromJsonString(
            R"({"type":"targets","targets":[{"id":"i","name":"n","kind":"app","state":"active","detail":null}]})"),
        M(M::Targets{
            {{"i", "n", InterceptorTarget::Kind::app, InterceptorTarget::State::active, std::nullopt}}}));
    // The largest int64 reads back exactly, with no rounding.
    EXPECT_EQ(
        M::fromJsonString(R"({"type":"welcome","version":9223372036854775807,"coreVersion":"","token":""})"),
        M(M::Welcome{9223372036854775807, "", ""}));
}

TEST(InterceptorMessage, HelloWithoutOptionalsHasExactlyThreeMembers) {
    const auto text = M(M::Hello{{1}, helperInfo(), std::nullopt, std::nullopt}).jsonString();
    const auto document = nlohmann::json::parse(text);
    // The three members are type, versions and interceptor; pairingCode and token are left out
    // entirely, not written as null.
    EXPECT_EQ(document.size(), 3U);
    const M decoded = M::fromJsonString(text);
    const auto& hello = std::get<M::Hello>(decoded.value);
    EXPECT_FALSE(hello.pairingCode.has_value());
    EXPECT_FALSE(hello.token.has_value());
}

// The byte 0xFF cannot occur in UTF-8, so the writer puts the three bytes of the replacement
// character in its place and keeps the a and b around it.
TEST(InterceptorMessage, IllFormedUtf8IsWrittenAsReplacementCharacter) {
    const auto text = M(M::AwaitingApproval{"a\xFF"
                                            "b"})
                          .jsonString();
    EXPECT_EQ(text, "{\"message\":\"a\xEF\xBF\xBD"
                    "b\",\"type\":\"awaitingApproval\"}");
}

// path is the expected codingPath, where array elements appear as "Index n"; an empty description
// accepts any non-empty one.
struct FailureCase {
    const char* name;
    std::string text;
    std::vector<std::string> path;
    std::string description; // empty: any description
};

class DecodingFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DecodingFailure, ReportsPathAndOneLineDescription) {
    const auto& c = GetParam();
    try {
        (void)M::fromJsonString(c.text);
        FAIL() << "decoded " << c.text;
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.codingPath, c.path);
        if (!c.description.empty()) {
            EXPECT_EQ(error.description, c.description);
        }
        // Every failure must carry a non-empty description, and what() must contain no newline, so
        // the report fits on one line.
        EXPECT_FALSE(error.description.empty());
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
    }
}

// Valid interceptor member text, spliced into hello cases so that only the member under test is
// wrong.
const std::string infoMembers = R"("interceptor":{"id":"i","name":"n","kind":"helper","version":"v"})";
// Builds a configuration that is valid except for the raw text placed as proxyPort; for example,
// "8080.5" yields "proxyPort":8080.5.
const std::string configurationWith(const std::string& port) {
    return R"({"type":"configuration","configuration":{"enabled":true,"proxyHost":"h","proxyPort":)" + port +
           R"(,"pacURL":"p","hosts":[]}})";
}

// Failures of the text itself (not JSON, truncated, a top-level array, invalid UTF-8, 100 nested
// arrays) report an empty path, and type errors report the path down to the bad member. Ports must
// be integers within int64, so a fraction (even .0), an exponent, a string, or one past either
// bound fails at proxyPort. Tags, kinds and reasons match case-sensitively, and a null welcome
// token counts as missing.
INSTANTIATE_TEST_SUITE_P(
    BadTexts, DecodingFailure,
    testing::Values(
        FailureCase{"unknownTag", R"({"type":"ping","pem":3})", {"type"}, "Unknown message type ping"},
        FailureCase{"tagInWrongCase", R"({"type":"Hello"})", {"type"}, "Unknown message type Hello"},
        FailureCase{"missingType", R"({"pem":"x"})", {"type"}, ""},
        FailureCase{"typeNotString", R"({"type":1})", {"type"}, ""},
        FailureCase{"typeNull", R"({"type":null})", {"type"}, ""}, FailureCase{"notJson", "hello", {}, ""},
        FailureCase{"truncatedJson", R"({"type":"welcome")", {}, ""},
        FailureCase{"topLevelArray", R"([{"type":"certificateRequest"}])", {}, ""},
        FailureCase{"invalidUtf8", "{\"type\":\"certificate\",\"pem\":\"\xC3\x28\"}", {}, ""},
        FailureCase{"tooDeep",
                    R"({"type":"certificateRequest","x":)" + std::string(100, '[') + std::string(100, ']') +
                        "}",
                    {},
                    ""},
        FailureCase{
            "configurationWithoutHosts",
            R"({"type":"configuration","configuration":{"enabled":false,"proxyHost":"h","proxyPort":1,"pacURL":"p"}})",
            {"configuration", "hosts"},
            ""},
        FailureCase{"portWithFraction", configurationWith("8080.5"), {"configuration", "proxyPort"}, ""},
        FailureCase{"portWithZeroFraction", configurationWith("8080.0"), {"configuration", "proxyPort"}, ""},
        FailureCase{"portWithExponent", configurationWith("1e3"), {"configuration", "proxyPort"}, ""},
        FailureCase{"portAsString", configurationWith("\"8080\""), {"configuration", "proxyPort"}, ""},
        FailureCase{
            "portAboveInt64", configurationWith("9223372036854775808"), {"configuration", "proxyPort"}, ""},
        FailureCase{
            "portBelowInt64", configurationWith("-9223372036854775809"), {"configuration", "proxyPort"}, ""},
        FailureCase{
            "enabledAsNumber",
            R"({"type":"configuration","configuration":{"enabled":1,"proxyHost":"h","proxyPort":1,"pacURL":"p","hosts":[]}})",
            {"configuration", "enabled"},
            ""},
        FailureCase{
            "hostNotString",
            R"({"type":"configuration","configuration":{"enabled":true,"proxyHost":"h","proxyPort":1,"pacURL":"p","hosts":["a",2]}})",
            {"configuration", "hosts", "Index 1"},
            ""},
        FailureCase{
            "kindCaseName",
            R"({"type":"hello","versions":[1],"interceptor":{"id":"i","name":"n","kind":"extensionInterceptor","version":"v"}})",
            {"interceptor", "kind"},
            ""},
        FailureCase{"unknownReason", R"({"type":"rejected","reason":"nope","message":"m"})", {"reason"}, ""},
        FailureCase{"versionAsText",
                    R"({"type":"welcome","version":"1","coreVersion":"c","token":"t"})",
                    {"version"},
                    ""},
        FailureCase{
            "welcomeWithoutToken", R"({"type":"welcome","version":1,"coreVersion":"c"})", {"token"}, ""},
        FailureCase{"welcomeWithNullToken",
                    R"({"type":"welcome","version":1,"coreVersion":"c","token":null})",
                    {"token"},
                    ""},
        FailureCase{"versionsWithFraction",
                    R"({"type":"hello","versions":[1.5],)" + infoMembers + "}",
                    {"versions", "Index 0"},
                    ""},
        FailureCase{"tokenNotString",
                    R"({"type":"hello","versions":[1],"token":5,)" + infoMembers + "}",
                    {"token"},
                    ""},
        FailureCase{"targetStateUnknown",
                    R"({"type":"targets","targets":[{"id":"i","name":"n","kind":"app","state":"on"}]})",
                    {"targets", "Index 0", "state"},
                    ""},
        FailureCase{"targetNotObject", R"({"type":"targets","targets":[3]})", {"targets", "Index 0"}, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(InterceptorMessage, DecodingErrorTextIsOneLineWithPath) {
    try {
        (void)M::fromJsonString(R"({"type":"Hello"})");
        FAIL();
    } catch (const DecodingError& error) {
        // what() is the description followed by the coding path in parentheses, all on one line.
        EXPECT_STREQ(error.what(), "Unknown message type Hello (coding path: type)");
    }
}

} // namespace
} // namespace quibex
