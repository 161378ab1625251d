#include "ui/ActivitySection.hpp"

#include "ui/ActivityRow.hpp"
#include "ui/ActivityText.hpp"
#include "ui/BusyIndicator.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace quibex {
namespace {

using Entry = ActivityLog::Entry;
using State = ActivityLog::Entry::State;

class ActivitySectionTest : public ::testing::Test {
protected:
    void showSection() {
        section = std::make_unique<ActivitySection>(log);
        section->setFixedWidth(520);
        section->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(section.get()));
    }
    QPushButton* button(const char* name) const { return section->findChild<QPushButton*>(name); }
    bool workingShown() const { return section->findChild<QLabel*>("working")->isVisible(); }
    QScrollBar* bar() const { return section->list()->verticalScrollBar(); }
    void appendNotes(int count) {
        for (int index = 0; index < count; ++index)
            log.append(Entry("Note " + std::to_string(index), "Some detail.", {}, State::note()));
    }

    ActivityLog log;
    std::unique_ptr<ActivitySection> section;
};

TEST_F(ActivitySectionTest, EmptyLogShowsAnEmptyBorderedListAndDisabledButtons) {
    showSection();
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
    auto commands = row->findChildren<QLabel*>("activityCommand");
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0]->text().toStdString(), "$ /sbin/route -n get default");
    EXPECT_EQ(commands[1]->text().toStdString(), "$ /usr/sbin/networksetup -listallhardwareports");
    EXPECT_TRUE(commands[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(row->accessibleName().toStdString(), "In progress: Pointing this Mac's proxy at Quibex");

    log.setState(State::failed("networksetup exited 1: no"), id);
    EXPECT_FALSE(workingShown());
    EXPECT_TRUE(row->findChild<QLabel*>("activitySymbol")->isVisible());
    EXPECT_EQ(row->findChild<QLabel*>("activityFailure")->text().toStdString(), "networksetup exited 1: no");
    EXPECT_EQ(row->accessibleName().toStdString(), "Failed: Pointing this Mac's proxy at Quibex");
}

TEST_F(ActivitySectionTest, RowsFollowTheirEntriesInPlace) {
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
    EXPECT_EQ(section->rows(), before);
    EXPECT_EQ(before[0]->entry().commands.size(), 1u);
    EXPECT_EQ(before[0]->accessibleName().toStdString(), "Done: First");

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
    QGuiApplication::clipboard()->setText("something else");

    QTest::mouseClick(button("copyLog"), Qt::LeftButton);

    auto time = [](const Entry& entry) { return ActivityText::timeOfDay(entry.date); };
    QString expected = "[" + time(running) + "] \u2026 Installing the quibex command\n" +
                       "    $ /bin/mkdir -p /usr/local/bin\n" + "[" + time(failed) +
                       "] \u2717 Trusting Quibex's certificate\n" + "    Adds it to your login keychain.\n" +
                       "    $ SecTrustSettingsSetTrustSettings \u201CQuibex Root CA\u201D (user domain)\n" +
                       "    $ /usr/bin/true 'second line'\n" + "    ! The user canceled.\n" + "[" +
                       time(done) + "] \u2713 Removing the quibex command";
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected.toStdString());
    // The screen shows the same time as the copy.
    EXPECT_EQ(section->rows()[1]->findChild<QLabel*>("activityTime")->text(), time(failed));
}

TEST_F(ActivitySectionTest, ClearKeepsRunningEntries) {
    showSection();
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }));

    // The user scrolls to the top; a change to an earlier entry does not move the view.
    bar()->setValue(0);
    log.setState(State::done(), log.entries()[3].id);
    log.addCommand("/bin/echo earlier", log.entries()[4].id);
    QTest::qWait(300);
    EXPECT_EQ(bar()->value(), 0);

    // A new command line of the last entry brings it into view at once, without animation.
    log.addCommand("/bin/echo newest", log.entries().back().id);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar()->value(), bar()->maximum());

    // A new entry does too (animated).
    bar()->setValue(0);
    log.append(Entry("Newest", std::nullopt, {}, State::note()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->value() > 0 && bar()->value() == bar()->maximum(); }));
}

TEST_F(ActivitySectionTest, KeepsAFullLogAtTheBottomAsTheOldestLeave) {
    showSection();
    appendNotes(ActivityLog::defaultCapacity + 1);
    auto rows = section->rows();
    ASSERT_EQ(rows.size(), ActivityLog::defaultCapacity);
    EXPECT_EQ(rows.front()->entry().title, "Note 1");
    EXPECT_EQ(rows.back()->entry().title, "Note 300");
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }));
}

} // namespace
} // namespace quibex
