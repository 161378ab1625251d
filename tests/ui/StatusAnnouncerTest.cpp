#include "ui/StatusAnnouncer.hpp"

#include "UiModelFixture.hpp"
#include "ui/ActivityList.hpp"
#include "ui/ActivityRow.hpp"
#include "ui/ActivitySection.hpp"
#include "ui/StatusView.hpp"
#include "ui/StatusWindow.hpp"
#include "ui/Updater.hpp"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace quibex {
namespace {

using Entry = ActivityLog::Entry;
using State = ActivityLog::Entry::State;

class StatusAnnouncerTest : public testing::UiModelFixture {
protected:
    StatusAnnouncerTest() : window(*model, updater) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // What the window has announced that names `title`: each announcement is an object of its own.
    QStringList announcedAbout(const std::string& title) const {
        QStringList found;
        for (QWidget* announcement : window.findChildren<QWidget*>("announcement"))
            if (announcement->accessibleName().contains(QString::fromStdString(title)))
                found << announcement->accessibleName();
        return found;
    }

    Updater updater{std::filesystem::path{}};
    StatusWindow window;
};

// An action fails as the model ends one: the entry turns failed and the header says so. Assistive
// technology hears it once, briefly: from the announcer, or, when the keyboard is on that entry in the
// log, from the entry's own new name, never both and never the header's longer words as well.
TEST_F(StatusAnnouncerTest, AFailureIsAnnouncedOnceWhereverTheFocusIs) {
    enum class Focus { elsewhere, anotherEntry, thatEntry };
    struct Case {
        const char* name;
        Focus focus;
    };
    const Case cases[] = {{"focus elsewhere", Focus::elsewhere},
                          {"focus on another entry", Focus::anotherEntry},
                          {"focus on the failing entry", Focus::thatEntry}};
    auto* list = static_cast<ActivityList*>(window.statusView()->activitySection()->list());
    int round = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string title = "Trusting Quibex's certificate, round " + std::to_string(++round);
        model->activity.append(Entry("Quibex Helper started", std::nullopt, {}, State::note()));
        Entry action(title, std::nullopt, {Caution::password}, State::running());
        const Uuid id = action.id;
        model->activity.append(action);
        QTest::qWait(50);

        window.setFocus(Qt::OtherFocusReason);
        if (each.focus != Focus::elsewhere) {
            list->setFocus(Qt::TabFocusReason);
            QTest::keyClick(list, Qt::Key_End);
            if (each.focus == Focus::anotherEntry)
                QTest::keyClick(list, Qt::Key_Up);
            ASSERT_EQ(list->currentEntry() == id, each.focus == Focus::thatEntry);
        }

        model->activity.setState(State::failed("security exited 1: The user name or passphrase is wrong."), id);
        model->lastError.set("Trusting Quibex's certificate failed. The activity log has the details.");
        QTest::qWait(50);

        ActivityRow* row = nullptr;
        for (ActivityRow* candidate : list->rows())
            if (candidate->entry().id == id)
                row = candidate;
        ASSERT_NE(row, nullptr);
        const QString name = QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name);
        EXPECT_EQ(name.toStdString(), "Failed: " + title);
        const bool saidByTheEntry = QAccessible::queryAccessibleInterface(row)->state().focused;
        EXPECT_EQ(saidByTheEntry, each.focus == Focus::thatEntry);
        const QStringList announced = announcedAbout(title);
        EXPECT_EQ(announced.size() + (saidByTheEntry ? 1 : 0), 1) << announced.join(" | ").toStdString();
        for (const QString& text : announced)
            EXPECT_EQ(text, name) << "more than the entry's state and title";
    }
}

} // namespace
} // namespace quibex
