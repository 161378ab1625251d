/*
 * Tests the JSON restore record kept for a Linux desktop proxy change, and the restore file that
 * can hold several records. A DesktopProxyRecord is written as the Mac's SystemProxy record
 * (service, url, enabled) plus "backend" and an optional "mode", so a reader of the Mac's record
 * still decodes it. namesDesktopBackend tells the two apart by the presence of "backend".
 * encodeRestoreEntries writes one entry as its plain record and nests later ones under "more".
 * decodeRestoreEntries gives nothing if any entry is damaged.
 */
#include "system/formats/DesktopProxyRecord.hpp"

#include "system/formats/RestoreRecord.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(DesktopProxyRecord, IsTheMacsRecordWithTheBackendAndThePreviousMode) {
    const DesktopProxyRecord record{DesktopProxyBackend::gnome, "org.gnome.system.proxy", "manual",
                                    "http://wpad/x.pac", false};
    const std::string text = encodeDesktopProxyRecord(record);
    // The comparison is byte for byte, so key order is fixed: the Mac's keys in their order, then
    // backend and mode. Slashes in the URL come out escaped as \/.
    EXPECT_EQ(R"({"service":"org.gnome.system.proxy","url":"http:\/\/wpad\/x.pac","enabled":false,)"
              R"("backend":"gnome","mode":"manual"})",
              text);
    EXPECT_EQ(record, decodeDesktopProxyRecord(text));
    EXPECT_TRUE(namesDesktopBackend(text));
    // Readers of the Mac's record still find a complete record in it.
    EXPECT_EQ((SystemProxy::Saved{"org.gnome.system.proxy", "http://wpad/x.pac", false}),
              SystemProxy::decodeRestoreRecord(text));
}

TEST(DesktopProxyRecord, LeavesOutWhatWasAbsentAndRoundTrips) {
    // An absent mode or URL stays std::nullopt after decoding rather than becoming an empty
    // string. The first row, with neither, is also checked to leave both keys out of the text.
    const std::vector<DesktopProxyRecord> records{
        {DesktopProxyBackend::kde, "kioslaverc", std::nullopt, std::nullopt, false},
        {DesktopProxyBackend::kde, "kioslaverc", "2", "http://a/b.pac", true},
        {DesktopProxyBackend::gnome, "org.gnome.system.proxy", "auto", std::nullopt, true},
    };
    for (const DesktopProxyRecord& record : records) {
        const std::string text = encodeDesktopProxyRecord(record);
        SCOPED_TRACE(text);
        EXPECT_EQ(record, decodeDesktopProxyRecord(text));
    }
    EXPECT_EQ(R"({"service":"kioslaverc","enabled":false,"backend":"kde"})",
              encodeDesktopProxyRecord(records[0]));
}

TEST(DesktopProxyRecord, AFileWithoutTheBackendIsTheMacsAndDamagedOnesAreNotRecords) {
    struct Case {
        std::string text;
        bool namesBackend;
        bool decodes;
    };
    // A "backend" key with an unknown name, a number, or a non-string mode still names a backend
    // yet does not decode, so such a file is never taken for the Mac's. Key order in the input
    // does not matter. Without service and enabled a record does not decode.
    const std::vector<Case> cases{
        {R"({"service":"Wi-Fi","enabled":false})", false, false},
        {R"({"service":"Wi-Fi","url":"http:\/\/x","enabled":true})", false, false},
        {R"({"enabled":true,"mode":"auto","backend":"kde","service":"kioslaverc"})", true, true},
        {R"({"service":"kioslaverc","enabled":false,"backend":"xfce"})", true, false},
        {R"({"service":"kioslaverc","enabled":false,"backend":7})", true, false},
        {R"({"service":"kioslaverc","enabled":false,"backend":"kde","mode":2})", true, false},
        {R"({"backend":"gnome"})", true, false},
        {"", false, false},
        {"garbage", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.namesBackend, namesDesktopBackend(c.text));
        EXPECT_EQ(c.decodes, decodeDesktopProxyRecord(c.text).has_value());
    }
}

// One record is the file exactly as before; more go under "more" and come back in order; a file any of
// whose records is damaged holds none.
TEST(DesktopProxyRecord, SeveralRecordsShareTheFileAndASingleOneIsWrittenAsBefore) {
    const DesktopProxyRecord kde{DesktopProxyBackend::kde, "kioslaverc", std::string("1"), std::nullopt,
                                 false};
    const DesktopProxyRecord gnome{DesktopProxyBackend::gnome, "org.gnome.system.proxy", std::string("auto"),
                                   std::string("http://wpad.example/p.pac"), true};
    const SystemProxy::Saved mac{"Wi-Fi", std::nullopt, false};

    // A single entry encodes exactly as its lone record, so a file holding one change has the same
    // form whether or not several could be stored.
    EXPECT_EQ(encodeDesktopProxyRecord(kde), encodeRestoreEntries({kde}));
    const std::string three = encodeRestoreEntries({mac, kde, gnome});
    // The first entry's fields form the top-level object, and each later entry goes whole into the
    // "more" array, in order.
    EXPECT_EQ(R"({"service":"Wi-Fi","enabled":false,"more":[)" + encodeDesktopProxyRecord(kde) + "," +
                  encodeDesktopProxyRecord(gnome) + "]}",
              three);
    EXPECT_EQ((std::vector<RestoreEntry>{mac, kde, gnome}), decodeRestoreEntries(three));
    EXPECT_EQ((std::vector<RestoreEntry>{kde}), decodeRestoreEntries(encodeDesktopProxyRecord(kde)));

    // These are, in order: "more" not an array; an array holding a non-object; an entry missing
    // its fields; a top level without its own service; and a bare array. Each one empties the
    // whole decode.
    for (const std::string& damaged :
         {std::string(R"({"service":"Wi-Fi","enabled":false,"more":{}})"),
          std::string(R"({"service":"Wi-Fi","enabled":false,"more":[1]})"),
          std::string(R"({"service":"Wi-Fi","enabled":false,"more":[{"backend":"kde"}]})"),
          std::string(R"({"enabled":false,"more":[{"service":"Wi-Fi","enabled":false}]})"),
          std::string("[]")}) {
        SCOPED_TRACE(damaged);
        EXPECT_FALSE(decodeRestoreEntries(damaged));
    }
}

} // namespace
} // namespace quibex
