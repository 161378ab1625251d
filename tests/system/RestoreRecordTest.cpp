/*
 * Checks the JSON form of a saved system-proxy setting made of a service name, an optional URL and
 * an enabled flag. Encoding writes a compact object in a fixed member order. Decoding inverts it
 * and accepts any member order, white space and unknown members. Malformed, mistyped or incomplete
 * text decodes to nullopt rather than to a partial record.
 */
#include "system/formats/RestoreRecord.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

using SystemProxy::Saved;

TEST(RestoreRecord, EncodesCompactlyInMemberOrderWithEscapedSlashes) {
    // The comparison is on exact text, so any change to spacing, member order or escaping breaks
    // these cases even when the output would still parse.
    const auto check = [](const std::string& expected, const Saved& saved) {
        EXPECT_EQ(expected, SystemProxy::encodeRestoreRecord(saved));
    };
    check(R"({"service":"Wi-Fi","url":"http:\/\/127.0.0.1:9999\/quibex.pac","enabled":true})",
          {"Wi-Fi", "http://127.0.0.1:9999/quibex.pac", true});
    // An absent URL drops the url member entirely, while an empty string (next case) is written as
    // "url":"", so the two stay distinct after a round trip.
    check(R"({"service":"Wi-Fi","enabled":false})", {"Wi-Fi", std::nullopt, false});
    check(R"({"service":"USB 10\/100 \"Dock\"\n","url":"","enabled":false})",
          {"USB 10/100 \"Dock\"\n", "", false});
    check(R"({"service":"Café","enabled":true})", {"Café", std::nullopt, true});
}

TEST(RestoreRecord, DecodesWhatItEncodes) {
    for (const Saved& saved :
         {Saved{"Wi-Fi", "http://a/b.pac", true}, Saved{"Thunderbolt Ethernet", std::nullopt, false},
          Saved{"it's \"odd\" \\ $x `y`\n/", "file:///x y", false}}) {
        // The whole Saved value must survive encode then decode, covering quotes, backslashes, a
        // newline and slashes in the service name.
        EXPECT_EQ(saved, SystemProxy::decodeRestoreRecord(SystemProxy::encodeRestoreRecord(saved)));
    }
}

TEST(RestoreRecord, AcceptsAnyOrderWhiteSpaceBothSlashFormsAndExtraMembers) {
    const auto check = [](const Saved& expected, const std::string& text) {
        EXPECT_EQ(expected, SystemProxy::decodeRestoreRecord(text)) << text;
    };
    check({"Wi-Fi", "http://a/p.pac", true},
          "{ \"enabled\" : true,\n \"url\": \"http:\\/\\/a/p.pac\", \"service\":\"Wi-Fi\" }");
    check({"Wi-Fi", std::nullopt, false},
          R"({"service":"Wi-Fi","enabled":false,"version":2,"note":{"a":[1]}})");
    // An explicit null url reads as no URL, the same as leaving the member out.
    check({"Wi-Fi", std::nullopt, true}, R"({"service":"Wi-Fi","url":null,"enabled":true})");
    check({"Wi-Fi", "", false}, R"({"service":"Wi-Fi","url":"","enabled":false})");
}

TEST(RestoreRecord, RejectsDamagedFiles) {
    const auto rejects = [](const std::string& text) {
        EXPECT_EQ(std::nullopt, SystemProxy::decodeRestoreRecord(text)) << text;
    };
    rejects("");
    rejects(R"({"service":"Wi-Fi","enab)");
    // Text after the closing brace makes the whole input invalid; it is not ignored.
    rejects(R"({"service":"Wi-Fi","enabled":false} trailing)");
    rejects("[]");
    rejects(R"("Wi-Fi")");
    rejects(R"({"enabled":true})");
    rejects(R"({"service":"Wi-Fi"})");
    rejects(R"({"service":1,"enabled":true})");
    rejects(R"({"service":"Wi-Fi","enabled":"true"})");
    // The enabled flag must be a JSON boolean; neither a string nor a number is coerced.
    rejects(R"({"service":"Wi-Fi","enabled":1})");
    rejects(R"({"service":"Wi-Fi","url":42,"enabled":true})");
    rejects(R"({"service":null,"enabled":true})");
    // A lone 0xFF byte is not valid UTF-8, so a string holding it is rejected.
    rejects("{\"service\":\"Wi-\xFF\",\"enabled\":true}");
}

} // namespace
} // namespace quibex
