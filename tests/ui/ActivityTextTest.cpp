/*
 * Checks the text ActivityText makes from activity log entries: clock times in a locale's format
 * with seconds, each state's name and one-character mark, and the plain text copied from a list of
 * entries with its header line. Entries are built on one fixed day at 09:05 with a chosen second,
 * so every expected string is known in advance. In the copy text, each entry's further lines are
 * indented by four spaces, commands are marked "$ " and a failure's reason "! ".
 */
#include "ui/ActivityText.hpp"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace quibex {
namespace {

using Entry = ActivityLog::Entry;
using State = ActivityLog::Entry::State;

// A QDateTime built from a date and time alone is read in the machine's local zone, so timeOfDay
// turns it back into the same hour, minute and second in whatever zone the tests run.
std::chrono::system_clock::time_point localTime(int hour, int minute, int second) {
    QDateTime moment(QDate(2024, 3, 14), QTime(hour, minute, second));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(moment.toMSecsSinceEpoch()));
}

// Every entry is stamped 09:05 plus `second`, which overwrites the constructor's date, so the
// entries in one copy are told apart by their seconds alone.
Entry entryAt(std::string title, std::optional<std::string> detail, State state, int second) {
    Entry entry(std::move(title), std::move(detail), {}, std::move(state));
    entry.date = localTime(9, 5, second);
    return entry;
}

TEST(ActivityText, TimeOfDayFollowsTheLocaleWithSeconds) {
    auto check = [](const char* locale, const char* expected) {
        EXPECT_EQ(ActivityText::timeOfDay(localTime(9, 5, 7), QLocale(locale)).toStdString(), expected)
            << locale;
    };
    check("C", "09:05:07");
    check("de_DE", "09:05:07");
    // The space before the marker differs between locale data versions.
    QString american = ActivityText::timeOfDay(localTime(21, 5, 7), QLocale("en_US"));
    EXPECT_TRUE(american.startsWith("9:05:07")) << american.toStdString();
    EXPECT_TRUE(american.endsWith("PM")) << american.toStdString();
}

TEST(ActivityText, NamesAndMarksEveryState) {
    auto check = [](State::Kind kind, const char* name, const char* mark) {
        EXPECT_EQ(ActivityText::stateName(kind).toStdString(), name);
        EXPECT_EQ(ActivityText::stateMark(kind).toStdString(), mark);
    };
    check(State::Kind::note, "Note", "\u00B7");
    check(State::Kind::running, "In progress", "\u2026");
    check(State::Kind::done, "Done", "\u2713");
    check(State::Kind::failed, "Failed", "\u2717");
}

TEST(ActivityText, CopiesEachEntryWithIndentedDetailCommandsAndFailure) {
    QLocale c = QLocale::c();
    Entry started = entryAt("Quibex Helper started", std::nullopt, State::note(), 7);
    Entry failed =
        entryAt("Trusting the certificate", "Adds it to the keychain.", State::failed("It said no."), 8);
    failed.commands = {"/usr/bin/security one", "/usr/bin/security 'two words'"};
    Entry done = entryAt("Linking the tool", std::nullopt, State::done(), 9);
    Entry running = entryAt("Pointing the proxy", std::nullopt, State::running(), 10);
    running.commands = {"/sbin/route -n get default"};

    EXPECT_EQ(ActivityText::copyText({started}, c).toStdString(), "[09:05:07] \u00B7 Quibex Helper started");
    // Entries are joined by single newlines with none at the end; the failed entry at second 8
    // gives its mark line, then its detail, then each command in order, then its reason last.
    EXPECT_EQ(ActivityText::copyText({started, failed, done, running}, c).toStdString(),
              "[09:05:07] \u00B7 Quibex Helper started\n"
              "[09:05:08] \u2717 Trusting the certificate\n"
              "    Adds it to the keychain.\n"
              "    $ /usr/bin/security one\n"
              "    $ /usr/bin/security 'two words'\n"
              "    ! It said no.\n"
              "[09:05:09] \u2713 Linking the tool\n"
              "[09:05:10] \u2026 Pointing the proxy\n"
              "    $ /sbin/route -n get default");
}

TEST(ActivityText, CopiesMultiLineTextsUnchanged) {
    // Only the first line of a multi-line detail or reason gets the four-space indent; the lines
    // after it are copied as they stand.
    Entry entry = entryAt("Title", "line one\nline two", State::failed("first\nsecond"), 7);
    EXPECT_EQ(ActivityText::copyText({entry}, QLocale::c()).toStdString(),
              "[09:05:07] \u2717 Title\n    line one\nline two\n    ! first\nsecond");
}

TEST(ActivityText, CopyHeaderSaysVersionSystemAndDateWithItsOffset) {
    const QDate day(2026, 12, 13);
    const QTime time(21, 10, 5);
    struct Case {
        int offsetSeconds;
        const char* zone;
    };
    // The header prints the date in the QDateTime's own offset, not the machine's zone: -(3 * 3600
    // + 1800) is -12600 seconds, which prints as "-03:30".
    for (const Case& each : {Case{0, "+00:00"}, Case{2 * 3600, "+02:00"}, Case{-(3 * 3600 + 1800), "-03:30"}}) {
        const QDateTime copied(day, time, QTimeZone(each.offsetSeconds));
        EXPECT_EQ(ActivityText::copyHeader("1.0.0", "Debian GNU/Linux 12 (bookworm)", copied).toStdString(),
                  std::string("Quibex Helper 1.0.0 \u00B7 Debian GNU/Linux 12 (bookworm) \u00B7 copied "
                              "2026-12-13 21:10:05 ") +
                      each.zone);
    }
}

} // namespace
} // namespace quibex
