/*
 * Tests how ActivitySection mirrors an ActivityLog as entries are appended, updated, capped and
 * cleared. Rows follow their entries in place, and running entries show a spinner, their command
 * lines and the "working" label. The tests also cover the Copy log and Clear log buttons, and
 * check that the list follows the newest entry only while its bottom is in view. The last test
 * checks that a new entry in a full log touches only the rows in view. The fixture owns the log
 * and builds the section only when showSection is called, so a test can fill the log first or use
 * a log of its own. Helpers find widgets by object name.
 */
#include "ui/ActivitySection.hpp"

#include "ui/ActivityList.hpp"
#include "ui/ActivityRow.hpp"
#include "ui/ActivityText.hpp"
#include "ui/BusyIndicator.hpp"
#include "ui/WrappingLabel.hpp"

#include <QApplication>
#include <QDate>
#include <QSysInfo>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace quibex {
namespace {

using Entry = ActivityLog::Entry;
using State = ActivityLog::Entry::State;

class ActivitySectionTest : public ::testing::Test {
protected:
    // The fixed width keeps text wrapping, and so row heights, the same on every run. An ASSERT
    // inside this void helper only returns from the helper, not from the test.
    void showSection() {
        section = std::make_unique<ActivitySection>(log);
        section->setFixedWidth(520);
        section->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(section.get()));
    }
    QPushButton* button(const char* name) const { return section->findChild<QPushButton*>(name); }
    bool workingShown() const { return section->findChild<QLabel*>("working")->isVisible(); }
    QScrollBar* bar() const { return section->list()->verticalScrollBar(); }
    // Titles restart at "Note 0" on every call, so they repeat across calls; after 300 notes,
    // three more end with "Note 2".
    void appendNotes(int count) {
        for (int index = 0; index < count; ++index)
            log.append(Entry("Note " + std::to_string(index), "Some detail.", {}, State::note()));
    }

    ActivityLog log;
    std::unique_ptr<ActivitySection> section;
};

TEST_F(ActivitySectionTest, EmptyLogShowsAnEmptyBorderedListAndDisabledButtons) {
    showSection();
    // Even when empty, the list keeps its fixed listHeight, so the border is drawn at full size.
    EXPECT_EQ(section->findChild<QWidget*>("activityList")->height(), ActivitySection::listHeight);
    EXPECT_TRUE(section->rows().empty());
    EXPECT_FALSE(button("copyLog")->isEnabled());
    EXPECT_FALSE(button("clearLog")->isEnabled());
    EXPECT_FALSE(workingShown());
}

TEST_F(ActivitySectionTest, RunningEntryShowsASpinnerItsCommandsAndWorking) {
    showSection();
    Entry entry("Pointing this Mac's proxy at Quibex", std::nullopt, {Caution::macSetting}, State::running());
    Uuid id = entry.id;
    log.append(entry);
    log.addCommand("/sbin/route -n get default", id);
    log.addCommand("/usr/sbin/networksetup -listallhardwareports", id);

    ASSERT_EQ(section->rows().size(), 1u);
    ActivityRow* row = section->rows().front();
    EXPECT_TRUE(workingShown());
    EXPECT_TRUE(button("copyLog")->isEnabled());
    EXPECT_TRUE(row->findChild<BusyIndicator*>("activitySpinner")->isVisible());
    EXPECT_FALSE(row->findChild<QLabel*>("activitySymbol")->isVisible());
    auto commands = row->findChildren<WrappingLabel*>("activityCommand");
    ASSERT_EQ(commands.size(), 2);
    // Each line shows "$ " before the command, and selecting the command copies the command alone.
    EXPECT_EQ(commands[0]->text().toStdString(), "/sbin/route -n get default");
    EXPECT_EQ(commands[1]->text().toStdString(), "/usr/sbin/networksetup -listallhardwareports");
    EXPECT_TRUE(commands[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
    commands[0]->selectAll();
    EXPECT_EQ(commands[0]->selectedText().toStdString(), "/sbin/route -n get default");
    for (auto* line : row->findChildren<QWidget*>("activityCommandLine"))
        EXPECT_EQ(line->findChild<QLabel*>("activityPrompt")->text().toStdString(), "$ ");
    EXPECT_EQ(row->accessibleName().toStdString(), "In progress: Pointing this Mac's proxy at Quibex");

    // Failing swaps the spinner for the symbol, hides "working", shows the failure text and
    // changes the accessible name's prefix.
    log.setState(State::failed("networksetup exited 1: no"), id);
    EXPECT_FALSE(workingShown());
    EXPECT_TRUE(row->findChild<QLabel*>("activitySymbol")->isVisible());
    EXPECT_EQ(row->findChild<WrappingLabel*>("activityFailure")->text().toStdString(),
              "networksetup exited 1: no");
    EXPECT_EQ(row->accessibleName().toStdString(), "Failed: Pointing this Mac's proxy at Quibex");
}

TEST_F(ActivitySectionTest, RowsFollowTheirEntriesInPlace) {
    // Capacity 3, and the section is never shown: rows() still tracks the log.
    ActivityLog small(3);
    section = std::make_unique<ActivitySection>(small);
    Entry first("First", std::nullopt, {}, State::running());
    Uuid firstId = first.id;
    small.append(first);
    small.append(Entry("Second", std::nullopt, {}, State::note()));
    auto before = section->rows();
    ASSERT_EQ(before.size(), 2u);

    small.addCommand("/bin/ln -sfn a b", firstId);
    small.setState(State::done(), firstId);
    // Comparing pointers shows the same row widgets were updated rather than rebuilt.
    EXPECT_EQ(section->rows(), before);
    EXPECT_EQ(before[0]->entry().commands.size(), 1u);
    EXPECT_EQ(before[0]->accessibleName().toStdString(), "Done: First");

    // The fourth entry pushes "First" out of the three-entry log, so the row for "Second" moves to
    // the front as the same widget.
    small.append(Entry("Third", std::nullopt, {}, State::note()));
    small.append(Entry("Fourth", std::nullopt, {}, State::note()));
    auto after = section->rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[0]->entry().title, "Second");
    EXPECT_EQ(after[2]->entry().title, "Fourth");
}

TEST_F(ActivitySectionTest, CopyLogPutsTheWholeLogOnTheClipboard) {
    showSection();
    Entry running("Installing the quibex command", std::nullopt, {Caution::writesFile}, State::running());
    running.commands = {"/bin/mkdir -p /usr/local/bin"};
    Entry failed("Trusting Quibex's certificate", "Adds it to your login keychain.", {Caution::password},
                 State::failed("The user canceled."));
    failed.commands = {"SecTrustSettingsSetTrustSettings \u201CQuibex Root CA\u201D (user domain)",
                       "/usr/bin/true 'second line'"};
    Entry done("Removing the quibex command", std::nullopt, {}, State::done());
    log.append(running);
    log.append(failed);
    log.append(done);
    // A known value, so a Copy log click that copied nothing would fail.
    QGuiApplication::clipboard()->setText("something else");

    QTest::mouseClick(button("copyLog"), Qt::LeftButton);

    auto time = [](const Entry& entry) { return ActivityText::timeOfDay(entry.date); };
    // Each entry is "[time] " followed by a mark for its state and the title. Its detail, "$ "
    // command lines and "! " failure follow, each indented four spaces. Entries are separated by
    // newlines with none at the end.
    QString expected = "[" + time(running) + "] \u2026 Installing the quibex command\n" +
                       "    $ /bin/mkdir -p /usr/local/bin\n" + "[" + time(failed) +
                       "] \u2717 Trusting Quibex's certificate\n" + "    Adds it to your login keychain.\n" +
                       "    $ SecTrustSettingsSetTrustSettings \u201CQuibex Root CA\u201D (user domain)\n" +
                       "    $ /usr/bin/true 'second line'\n" + "    ! The user canceled.\n" + "[" +
                       time(done) + "] \u2713 Removing the quibex command";
    // Under one line that says what copied it, from which system, and when.
    const QString copied = QGuiApplication::clipboard()->text();
    // The first line is the header; section('\n', 1) is everything after it.
    const QString header = copied.section('\n', 0, 0);
    EXPECT_TRUE(header.startsWith("Quibex Helper " QUIBEX_VERSION " \u00B7 " + QSysInfo::prettyProductName() +
                                  " \u00B7 copied " + QDate::currentDate().toString(Qt::ISODate)))
        << header.toStdString();
    EXPECT_EQ(copied.section('\n', 1).toStdString(), expected.toStdString());
    // The screen shows the same time as the copy.
    EXPECT_EQ(section->rows()[1]->findChild<QLabel*>("activityTime")->text(), time(failed));
}

TEST_F(ActivitySectionTest, ClearKeepsRunningEntries) {
    showSection();
    // Four notes, the running entry, then two notes; Clear should leave only the running one. Both
    // buttons stay enabled because the log is not empty.
    appendNotes(4);
    log.append(Entry("Still going", std::nullopt, {}, State::running()));
    appendNotes(2);

    QTest::mouseClick(button("clearLog"), Qt::LeftButton);

    ASSERT_EQ(section->rows().size(), 1u);
    EXPECT_EQ(section->rows()[0]->entry().title, "Still going");
    EXPECT_TRUE(workingShown());
    EXPECT_TRUE(button("copyLog")->isEnabled());
    EXPECT_TRUE(button("clearLog")->isEnabled());
}

TEST_F(ActivitySectionTest, ListFollowsTheNewestEntryAndOtherwiseStaysWhereTheUserLeftIt) {
    showSection();
    appendNotes(30);
    // qWaitFor's default timeout allows for the scroll to settle at the bottom.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }));
    auto* list = qobject_cast<ActivityList*>(section->list());
    ASSERT_NE(nullptr, list);
    EXPECT_TRUE(list->newActivityButton()->isHidden());

    // At the bottom, a new command line of the last entry brings it into view at once.
    log.addCommand("/bin/echo newest", log.entries().back().id);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar()->value(), bar()->maximum());

    // The user scrolls up to read: nothing that arrives moves the view, neither a change to an earlier
    // entry, nor a new command line, nor new entries, nor a failure.
    bar()->setValue(40);
    // Entries 3 and 4 are early notes, far above the scrolled position.
    log.setState(State::done(), log.entries()[3].id);
    log.addCommand("/bin/echo earlier", log.entries()[4].id);
    log.addCommand("/bin/echo newer", log.entries().back().id);
    appendNotes(5);
    log.append(Entry("Failing", std::nullopt, {}, State::failed("exit 1")));
    // Long enough for any scroll glide to finish, so a view that moves late still fails.
    QTest::qWait(400);
    EXPECT_EQ(bar()->value(), 40);
    EXPECT_FALSE(list->newActivityButton()->isHidden()) << "nothing says there is more below";

    // The button jumps down and follows again.
    QTest::mouseClick(list->newActivityButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->value() == bar()->maximum(); }));
    EXPECT_TRUE(list->newActivityButton()->isHidden());
    log.append(Entry("Newest", std::nullopt, {}, State::note()));
    const int before = bar()->maximum();
    // Waits until the new entry has grown the scroll range and the view has reached its new
    // bottom.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->maximum() > before && bar()->value() == bar()->maximum(); }));
}

TEST_F(ActivitySectionTest, KeepsAFullLogAtTheBottomAsTheOldestLeave) {
    showSection();
    // 301 notes into a log of defaultCapacity, which the checks below put at 300: "Note 0" leaves,
    // leaving "Note 1" to "Note 300".
    appendNotes(ActivityLog::defaultCapacity + 1);
    auto rows = section->rows();
    ASSERT_EQ(rows.size(), ActivityLog::defaultCapacity);
    EXPECT_EQ(rows.front()->entry().title, "Note 1");
    EXPECT_EQ(rows.back()->entry().title, "Note 300");
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }));
}

// However several lines or entries arrive in one pass of the event loop (or in a flood of passes), the
// list ends with the newest entry's last line in view once it has settled.
TEST_F(ActivitySectionTest, ShowsTheNewestEntrysLastLineWhenSeveralArriveInOnePass) {
    // Each case changes the same log in turn and builds on the state the previous case left, with
    // the list at the bottom.
    struct Case {
        const char* what;
        std::function<void(ActivityLog&)> change;
    };
    auto commands = [](ActivityLog& target, const Uuid& id, int count) {
        for (int index = 0; index < count; ++index)
            target.addCommand(
                "/usr/sbin/networksetup -setautoproxystate Wi-Fi on # step " + std::to_string(index), id);
    };
    const Case cases[] = {
        {"a new entry and its five command lines",
         [&](ActivityLog& target) {
             Entry entry("Pointing this Mac's proxy at Quibex", "Sets the automatic proxy.",
                         {Caution::macSetting}, State::running());
             Uuid id = entry.id;
             target.append(entry);
             commands(target, id, 5);
         }},
        {"three command lines of the last entry",
         [&](ActivityLog& target) { commands(target, target.entries().back().id, 3); }},
        {"three entries",
         [&](ActivityLog& target) {
             for (int index = 0; index < 3; ++index)
                 target.append(
                     Entry("Burst " + std::to_string(index), "With a detail line.", {}, State::note()));
         }},
        // A flood: each entry in its own pass, most of them within one frame of the one before.
        {"forty entries, each in its own pass",
         [&](ActivityLog& target) {
             for (int index = 0; index < 40; ++index) {
                 target.append(
                     Entry("Flood " + std::to_string(index), "With a detail line.", {}, State::note()));
                 // Processing events after each append puts each entry in its own pass of the
                 // event loop.
                 QCoreApplication::processEvents();
             }
         }},
    };
    showSection();
    appendNotes(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }));
    for (const Case& test : cases) {
        test.change(log);
        // Long enough for the scroll's glide; the list must not move after it.
        QTest::qWait(400);
        ActivityRow* last = section->rows().back();
        ASSERT_EQ(last->entry().id, log.entries().back().id) << test.what;
        QWidget* viewport = section->list()->viewport();
        // The last command label is the line that must be seen, or the whole row when the entry
        // has no commands.
        QWidget* lastLine = last;
        auto lines = last->findChildren<WrappingLabel*>("activityCommand");
        if (!lines.isEmpty())
            lastLine = lines.back();
        ASSERT_TRUE(lastLine->isVisible()) << test.what;
        QRect area(lastLine->mapTo(viewport, QPoint(0, 0)), lastLine->size());
        EXPECT_GE(area.top(), 0) << test.what;
        // QRect's bottom() is top + height − 1, so the last visible pixel row is height − 1.
        EXPECT_LE(area.bottom(), viewport->height() - 1)
            << test.what << ": the last line ends at " << area.bottom() << " in a list " << viewport->height()
            << " high";
        EXPECT_EQ(bar()->value(), bar()->maximum()) << test.what;
    }
}

// With the log full, a new note costs the same as with a few rows: the rows out of view are neither
// moved, resized nor laid out again, and a burst of notes in one pass is laid out once.
TEST_F(ActivitySectionTest, ANewEntryTouchesOnlyTheRowsInView) {
    showSection();
    appendNotes(ActivityLog::defaultCapacity);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }));
    QTest::qWait(300);

    // Records each row that gets a Move, Resize or LayoutRequest event. It returns false so the
    // events still reach the rows.
    struct Counter : QObject {
        std::set<QObject*> touched;
        bool eventFilter(QObject* watched, QEvent* event) override {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::LayoutRequest:
                touched.insert(watched);
                break;
            default:
                break;
            }
            return false;
        }
    } counter;
    // Filters go only on the rows that exist now. Each new note evicts the oldest entry in the
    // full log, and the counter counts only these older rows.
    auto rows = section->rows();
    for (ActivityRow* row : rows)
        row->installEventFilter(&counter);
    // Five bursts of three notes, each burst in one pass, for 15 new notes.
    for (int burst = 0; burst < 5; ++burst) {
        appendNotes(3);
        QCoreApplication::processEvents();
    }
    QTest::qWait(300);
    int visible = 0;
    for (ActivityRow* row : section->rows())
        visible += row->isVisible();
    EXPECT_LT(counter.touched.size(), 60u) << "rows touched for 15 new notes in a log of " << rows.size();
    EXPECT_LT(visible, 60) << "rows shown in a list 240 high";
    // Each burst restarts the numbering at 0, so the newest entry is "Note 2".
    EXPECT_EQ(section->rows().back()->entry().title, "Note 2");
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

} // namespace
} // namespace quibex
