/*
 * Tests keyboard and mouse focus in the ActivityList inside an ActivitySection whose log holds 40
 * notes. For each move, the tests check which entry gets the focus, that it scrolls fully into
 * view, that the highlight frame is drawn above it, that focusMoved is emitted once or not at all,
 * and what the accessibility interfaces report. The fixture shows and activates the window, then
 * waits for the list to reach the bottom, so every test starts out following the newest entry.
 * currentIndex, inView and framed read that state back from the row list, widget geometry and a
 * screenshot of the viewport.
 */
#include "ui/ActivityList.hpp"

#include "ui/AccessibleInterfaces.hpp"
#include "ui/ActivityRow.hpp"
#include "ui/ActivitySection.hpp"
#include "ui/ActivityText.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace quibex {
namespace {

using Entry = ActivityLog::Entry;
using State = ActivityLog::Entry::State;

// A section with 40 entries, the list scrolled to the newest, in an active window.
class ActivityListTest : public ::testing::Test {
protected:
    ActivityListTest() {
        // Called before any widget is built; the accessibility checks in these tests rely on it.
        installAccessibleInterfaces();
        for (int index = 0; index < 40; ++index) {
            Entry entry("Note " + std::to_string(index), std::nullopt, {}, State::note());
            // Every fifth entry ran two commands.
            if (index % 5 == 0)
                entry.commands = {"/bin/echo " + std::to_string(index), "/bin/true"};
            log.append(entry);
        }
        section = std::make_unique<ActivitySection>(log);
        section->setFixedWidth(520);
        section->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(section.get()));
        // Key clicks and focus changes are checked against an active window, so the section is
        // made active and the fixture waits until it is.
        QApplication::setActiveWindow(section.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(section.get()));
        list = static_cast<ActivityList*>(section->list());
        // Waits up to 2000 ms until the list is scrolled to the newest entry, which the first two
        // tests take as their starting point.
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->value() == bar()->maximum(); }, 2000));
    }

    QScrollBar* bar() const { return list->verticalScrollBar(); }
    // Returns rows.size() when no row holds the current entry, for example 40 with nothing
    // focused. A comparison with a real index then fails instead of reading past the end.
    std::size_t currentIndex() const {
        const auto rows = list->rows();
        for (std::size_t index = 0; index < rows.size(); ++index)
            if (list->currentEntry() == rows[index]->entry().id)
                return index;
        return rows.size();
    }
    // The whole row lies in the list's visible area.
    bool inView(const ActivityRow* row) const {
        const QRect area = list->viewport()->rect();
        // Maps the row's top-left corner into viewport coordinates. contains needs the whole
        // rectangle inside, so a row cut off by one pixel does not count as in view.
        return row->isVisible() && area.contains(QRect(row->mapTo(list->viewport(), QPoint(0, 0)), row->size()));
    }
    // The highlight colour is drawn in the gap just above the row, across its middle.
    bool framed(const ActivityRow* row) const {
        // Takes a screenshot of the viewport and samples the five pixels just above the row's top
        // edge at its horizontal middle. Rows above the viewport top are skipped. A pixel counts
        // as highlight when its red, green and blue differences add up to less than 60, for
        // example 20 + 20 + 19 = 59.
        const QImage picture = list->viewport()->grab().toImage();
        const QPoint top = row->mapTo(list->viewport(), QPoint(row->width() / 2, 0));
        const QColor highlight = list->palette().color(QPalette::Highlight);
        for (int y = top.y() - 5; y < top.y(); ++y) {
            if (y < 0)
                continue;
            const QColor pixel = picture.pixelColor(top.x(), y);
            if (std::abs(pixel.red() - highlight.red()) + std::abs(pixel.green() - highlight.green()) +
                    std::abs(pixel.blue() - highlight.blue()) < 60)
                return true;
        }
        return false;
    }

    ActivityLog log;
    std::unique_ptr<ActivitySection> section;
    ActivityList* list = nullptr;
};

TEST_F(ActivityListTest, TabReachesTheNewestEntryAndKeysMoveBetweenEntriesOneFocusEventEach) {
    auto* clear = section->findChild<QPushButton*>("clearLog");
    clear->setFocus(Qt::TabFocusReason);
    // The spy starts after the Clear button has the focus, so only the Tab into the list and later
    // moves are counted.
    QSignalSpy told(list, &ActivityList::focusMoved);
    QTest::keyClick(clear, Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus()) << "Tab does not reach the log";
    ASSERT_EQ(currentIndex(), 39u) << "the newest entry, in view, is not the focused one";
    EXPECT_EQ(told.count(), 1);

    struct Step {
        Qt::Key key;
        // The entry the focus is on after the key, or -1: anywhere between the two before and after.
        int index;
    };
    // Up and Down at either end stay put: Up from 0 stays at 0, and Down from 39 stays at 39. In
    // those steps the current row is unchanged, so no focusMoved is expected.
    const Step steps[] = {
        {Qt::Key_Up, 38},   {Qt::Key_Up, 37},      {Qt::Key_Home, 0}, {Qt::Key_Up, 0},
        {Qt::Key_Down, 1},  {Qt::Key_PageDown, -1}, {Qt::Key_End, 39}, {Qt::Key_Down, 39},
        {Qt::Key_PageUp, -1}, {Qt::Key_Home, 0},
    };
    for (const Step& step : steps) {
        const std::size_t before = currentIndex();
        ActivityRow* previous = list->currentRow();
        told.clear();
        QTest::keyClick(list, step.key);
        const std::size_t after = currentIndex();
        SCOPED_TRACE(QTest::toString(QKeySequence(step.key)) + std::string(" from ") + std::to_string(before));
        // For the -1 steps a page must move by more than one entry: from entry 1, Page Down must
        // reach at least entry 3.
        if (step.index >= 0)
            EXPECT_EQ(after, static_cast<std::size_t>(step.index));
        else if (step.key == Qt::Key_PageDown)
            EXPECT_GT(after, before + 1) << "Page Down moves less than a page";
        else
            EXPECT_LT(after + 1, before) << "Page Up moves less than a page";
        ActivityRow* row = list->currentRow();
        ASSERT_NE(row, nullptr);
        // Waits because the list may still be scrolling the row into view after the key.
        EXPECT_TRUE(QTest::qWaitFor([&] { return inView(row); }, 1000)) << "the focused entry is out of view";
        EXPECT_TRUE(framed(row)) << "the focused entry has no focus frame";
        // Told once when the focus moves, not at all when it stays; the entry is the list's focused child.
        EXPECT_EQ(told.count(), row == previous ? 0 : 1);
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(row);
        EXPECT_TRUE(item->state().focused);
        EXPECT_EQ(item->text(QAccessible::Name), ActivityRow::accessibleNameFor(row->entry()));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(list)->focusChild(), item);
    }

    // Away from the log, no entry is framed or focused.
    ActivityRow* row = list->currentRow();
    clear->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(framed(row));
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(row)->state().focused);
}

// Moving the focus scrolls as the user does: up and away from the bottom, the log stops following;
// End, or a move that reaches the bottom, follows it again.
TEST_F(ActivityListTest, KeyboardMovesKeepTheLogFollowingOnlyWhileItsBottomIsInView) {
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->following());
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_FALSE(list->following());
    // Home scrolls away from the bottom and the list stops following. This value is what must not
    // change when a new entry arrives.
    const int top = bar()->value();
    log.append(Entry("Arrived while reading", std::nullopt, {}, State::note()));
    QTest::qWait(300);
    EXPECT_EQ(bar()->value(), top) << "the view moved under the reader";
    EXPECT_TRUE(list->newActivityButton()->isVisible());
    EXPECT_EQ(currentIndex(), 0u);

    QTest::keyClick(list, Qt::Key_End);
    EXPECT_TRUE(list->following());
    log.append(Entry("Arrived while following", std::nullopt, {}, State::note()));
    // The log now holds 41 entries; following again, the one just appended must scroll fully into
    // view.
    EXPECT_TRUE(QTest::qWaitFor([&] { return inView(list->rows().back()); }, 2000));

    // Down to the newest entry from just above it follows again too.
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_FALSE(list->following());
    // With 42 rows, 41 Down presses from entry 0 reach the newest one, and that last move must
    // bring back following.
    for (std::size_t step = 0; step + 1 < list->rows().size(); ++step)
        QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(list->following());
}

TEST_F(ActivityListTest, EnterAndSpaceCloseAndOpenTheFocusedEntrysCommandLines) {
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Home);
    ActivityRow* row = list->currentRow();
    // Entry 0 is one of the every-fifth entries, so it has two commands, and its command lines
    // start out open.
    ASSERT_EQ(row->entry().commands.size(), 2u);
    auto* commands = row->findChild<QWidget*>("activityCommands");
    auto* closed = row->findChild<QLabel*>("activityCommandsClosed");
    ASSERT_TRUE(commands->isVisible());
    const int openHeight = row->height();

    struct Step {
        Qt::Key key;
        bool shown;
    };
    // Return closes, Space opens, and the keypad Enter closes again: each key toggles the focused
    // entry. The height check waits because the row may take time to resize.
    for (const Step& step : {Step{Qt::Key_Return, false}, Step{Qt::Key_Space, true}, Step{Qt::Key_Enter, false}}) {
        QTest::keyClick(list, step.key);
        EXPECT_EQ(row->commandsShown(), step.shown);
        EXPECT_EQ(commands->isVisible(), step.shown);
        EXPECT_EQ(closed->isVisible(), !step.shown);
        QAccessible::State state = QAccessible::queryAccessibleInterface(row)->state();
        EXPECT_TRUE(state.expandable);
        EXPECT_EQ(state.expanded, step.shown);
        EXPECT_TRUE(QTest::qWaitFor([&] { return (row->height() < openHeight) == !step.shown; }, 1000));
    }
    EXPECT_EQ(closed->text().toStdString(), "\u25B8 2 command lines");

    // An entry without command lines has nothing to open.
    QTest::keyClick(list, Qt::Key_Down);
    ActivityRow* plain = list->currentRow();
    ASSERT_TRUE(plain->entry().commands.empty());
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(plain->commandsShown());
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(plain)->state().expandable);
}

TEST_F(ActivityListTest, CtrlCCopiesTheFocusedEntryAsCopyLogWritesIt) {
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down);
    ActivityRow* row = list->currentRow();
    // Cleared first so stale clipboard text cannot satisfy the checks; after Home and Down the
    // focused entry is "Note 1".
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ActivityText::copyText({row->entry()}));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("Note 1")));
}

// A click in the log gives the focus to the entry under the pointer, told once.
TEST_F(ActivityListTest, AClickFocusesTheEntryUnderIt) {
    // The focus starts outside the list, so the click must move it into the list and emit exactly
    // one focusMoved.
    section->findChild<QPushButton*>("clearLog")->setFocus(Qt::TabFocusReason);
    const auto rows = list->rows();
    ActivityRow* target = nullptr;
    // The loop keeps overwriting target, so it ends as the lowest fully visible row that is
    // neither the newest nor has command lines.
    for (ActivityRow* row : rows)
        if (inView(row) && row != rows.back() && row->entry().commands.empty())
            target = row;
    ASSERT_NE(target, nullptr);
    QSignalSpy told(list, &ActivityList::focusMoved);
    QWidget* title = target->findChild<QWidget*>("activityTitle");
    // Clicks 4 pixels in from the title's left edge, halfway down.
    QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(4, title->height() / 2));
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(list->currentRow(), target);
    EXPECT_EQ(told.count(), 1);
    EXPECT_TRUE(framed(target));
    // Again on the same entry: nothing new to tell.
    QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(4, title->height() / 2));
    EXPECT_EQ(told.count(), 1);
}

// The focused entry leaves the log: the oldest one left takes the focus.
TEST_F(ActivityListTest, TheFocusMovesOnWhenItsEntryLeavesTheLog) {
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Home);
    // Every entry is a note, so clear leaves the log empty and the list no longer has a current
    // entry.
    log.clear();
    EXPECT_EQ(list->currentEntry(), std::nullopt);
    log.append(Entry("After the clear", std::nullopt, {}, State::note()));
    // The only entry left is the one appended after the clear; Down gives it the focus even though
    // nothing was focused before.
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_NE(list->currentRow(), nullptr);
    EXPECT_EQ(list->currentRow()->entry().title, "After the clear");
}

} // namespace
} // namespace quibex
