/*
 * Pins down slashEscapedJsonString, the string writer both restore records share, and checks that
 * each record writes its strings through it and reads them back. One case table, pairing a text
 * with its exact literal, drives both tests.
 */
#include "system/formats/SlashEscapedJson.hpp"

#include "system/formats/DesktopProxyRecord.hpp"
#include "system/formats/RestoreRecord.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

struct Case {
    std::string text;
    std::string written; // the literal, quotes included
};

// Slashes, quotes, backslashes and every kind of control character, as the restore file holds them.
const std::vector<Case>& cases() {
    static const std::vector<Case> table{
        {"", R"("")"},
        {"http://a/b.pac", R"("http:\/\/a\/b.pac")"},
        {"//", R"("\/\/")"},
        {"say \"hi\" \\ back", R"("say \"hi\" \\ back")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"Café · …", "\"Café · …\""},
        {"a\xFFz/", "\"a\xEF\xBF\xBDz\\/\""},
        {"\\/", R"("\\\/")"},
    };
    return table;
}

TEST(SlashEscapedJson, WritesEverySlashEscapedAndControlCharactersAsJsonDoes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(c.written, slashEscapedJsonString(c.text));
    }
}

// Both records write their strings this way and read them back unchanged (but for bytes that were not
// UTF-8, which come back as U+FFFD).
TEST(SlashEscapedJson, BothRestoreRecordsWriteAndReadBackTheirStrings) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.written);
        // Only the case holding 0xFF comes back changed, as its U+FFFD form; every other text must
        // return exactly.
        const std::string expected = c.text.find('\xFF') == std::string::npos ? c.text : "a\uFFFDz/";

        const SystemProxy::Saved saved{c.text, c.text, true};
        const std::string mac = SystemProxy::encodeRestoreRecord(saved);
        // The Mac record writes service, url and enabled in that order with no spaces, each string
        // through the same writer.
        EXPECT_EQ("{\"service\":" + c.written + ",\"url\":" + c.written + ",\"enabled\":true}", mac);
        EXPECT_EQ((SystemProxy::Saved{expected, expected, true}), SystemProxy::decodeRestoreRecord(mac));

        const DesktopProxyRecord record{DesktopProxyBackend::kde, c.text, c.text, c.text, false};
        const std::string desktop = encodeDesktopProxyRecord(record);
        // The desktop record adds backend and mode after enabled, with kde written as a plain
        // literal.
        EXPECT_EQ("{\"service\":" + c.written + ",\"url\":" + c.written + ",\"enabled\":false," +
                      "\"backend\":\"kde\",\"mode\":" + c.written + "}",
                  desktop);
        EXPECT_EQ((DesktopProxyRecord{DesktopProxyBackend::kde, expected, expected, expected, false}),
                  decodeDesktopProxyRecord(desktop));
        // A list mixing both record kinds must also survive the entry encoding, each entry keeping
        // its kind and order.
        EXPECT_EQ((std::vector<RestoreEntry>{
                      SystemProxy::Saved{expected, expected, true},
                      DesktopProxyRecord{DesktopProxyBackend::kde, expected, expected, expected, false}}),
                  decodeRestoreEntries(encodeRestoreEntries({saved, record})));
    }
}

} // namespace
} // namespace quibex
