#include "ui/WrappingLabel.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(WrappingLabel, BreaksAnAddressOnlyAfterItsSeparators) {
    struct Case {
        const char* text;
        int start;
        int end; // the layout's break
        int expected;
    };
    const Case cases[] = {
        // Inside an address: after its last '/', '?' or '&' before the break.
        {"see http://127.0.0.1:9998/quibex/proxy.pac now", 4, 36, 33},
        {"http://h/p?a=1&b=2", 0, 16, 15},
        {"http://h/p?a=1&b=2", 0, 13, 11},
        // At a space or after a hyphen: the layout's break is right.
        {"one two three", 0, 4, 0},
        {"well-known", 0, 5, 0},
        // A word without separators, or with its only one at the line's start, breaks where it must.
        {"abcdefghijklmnop", 0, 8, 0},
        {"/abcdefghijklmnop", 0, 8, 0},
        // The end of the text is no break.
        {"http://h/p", 0, 10, 0},
    };
    for (const Case& each : cases)
        EXPECT_EQ(WrappingLabel::separatorBreak(QString::fromUtf8(each.text), each.start, each.end), each.expected)
            << each.text << " at " << each.end;
}

TEST(WrappingLabel, ALongAddressWrapsIntoWholePieces) {
    const QString address =
        QStringLiteral("http://127.0.0.1:9998/quibex/interceptors/proxy.pac?session=4f1c2a&h=api");
    WrappingLabel label(address, TextStyle::caption);
    const QStringList lines = label.lineTexts(120);
    ASSERT_GT(lines.size(), 2);
    for (int index = 0; index + 1 < lines.size(); ++index) {
        const QChar last = lines[index].back();
        EXPECT_TRUE(last == u'/' || last == u'?' || last == u'&') << lines.join(" | ").toStdString();
    }
    EXPECT_EQ(lines.join(QString()), address);
}

} // namespace
} // namespace quibex
