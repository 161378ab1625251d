#include "system/formats/DesktopProxyRecord.hpp"

#include "system/RestoreRecord.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(DesktopProxyRecord, IsTheMacsRecordWithTheBackendAndThePreviousMode) {
    const DesktopProxyRecord record{DesktopProxyBackend::gnome, "org.gnome.system.proxy", "manual",
                                    "http://wpad/x.pac", false};
    const std::string text = encodeDesktopProxyRecord(record);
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
    EXPECT_EQ(R"({"service":"kioslaverc","enabled":false,"backend":"kde"})", encodeDesktopProxyRecord(records[0]));
}

TEST(DesktopProxyRecord, AFileWithoutTheBackendIsTheMacsAndDamagedOnesAreNotRecords) {
    struct Case {
        std::string text;
        bool namesBackend;
        bool decodes;
    };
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

} // namespace
} // namespace quibex
