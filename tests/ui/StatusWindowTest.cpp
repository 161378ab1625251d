/*
 * Checks the status window in each of three menu layouts, with one table driving every test.
 * layoutCases gives the layout, the menus expected and whether a menu bar should exist, and each
 * test opens one window per case on the fixture's shared model and an Updater built from an empty
 * path. The tests cover, in turn: the menu shapes and the primary-menu button's look, placement
 * and keyboard reach; F10, About, Check for Updates… and the Ctrl keys; the window's height on the
 * laptop screen and whether a chosen height is stored and restored; and mnemonic clashes across
 * every combination of model states.
 */
#include "ui/StatusWindow.hpp"

#include "OffscreenScreens.hpp"
#include "QuitByKey.hpp"
#include "UiModelFixture.hpp"
#include "ui/ActivityList.hpp"
#include "ui/ActivitySection.hpp"
#include "ui/StatusView.hpp"
#include "ui/Updater.hpp"
#include "ui/UpdaterController.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace quibex {
namespace {

using Connection = HelperModel::Connection;
using Setting = HelperModel::ProxySetting;

// Each menu as the user sees it: its title, then its items' texts ("-" for a separator).
struct MenuShape {
    QString title;
    QStringList items;
};

// Keeps menus and items in the order the window gives them, so two layouts compare as plain
// values; a separator becomes "-" so its position in the list is still checked.
std::vector<MenuShape> shapeOf(const QList<QMenu*>& menus) {
    std::vector<MenuShape> shapes;
    for (QMenu* menu : menus) {
        MenuShape shape{menu->title(), {}};
        for (QAction* action : menu->actions())
            shape.items << (action->isSeparator() ? QStringLiteral("-") : action->text());
        shapes.push_back(shape);
    }
    return shapes;
}

// One row of the table: a trace name, the layout to construct, the menus expected in order, and
// whether the window should own a QMenuBar at all.
struct LayoutCase {
    const char* name;
    MenuLayout layout;
    std::vector<MenuShape> menus;
    bool menuBar;
};

// Built once on first call and shared by all four tests. Only the primaryMenu case has no menu
// bar, and its single menu has an empty title because it sits behind a button rather than in a
// bar.
const std::vector<LayoutCase>& layoutCases() {
    static const std::vector<LayoutCase> cases{
        {"simulated Mac",
         MenuLayout::applicationMenu,
         {{"&Quibex Helper", {"&About Quibex Helper", "Check for &Updates\u2026", "-", "&Quit Quibex Helper"}}},
         true},
        {"GNOME",
         MenuLayout::primaryMenu,
         {{"", {"Check for &Updates\u2026", "&About Quibex Helper", "-", "&Quit"}}},
         false},
        {"KDE",
         MenuLayout::fileAndHelpMenus,
         {{"&File", {"&Quit"}}, {"&Help", {"Check for &Updates\u2026", "-", "&About Quibex Helper"}}},
         true},
    };
    return cases;
}

class StatusWindowTest : public testing::UiModelFixture {
protected:
    // Waits until the window is both exposed and active so that key clicks, Tab and F10 reach it.
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void.
    std::unique_ptr<StatusWindow> openWindow(MenuLayout layout) {
        auto window = std::make_unique<StatusWindow>(*model, updater, layout);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
    // Closes the top popup until none is left, then lets the close events run so that later
    // checks, such as the button no longer being down, see the settled state.
    static void closePopups() {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        QCoreApplication::processEvents();
    }
    // The menus the window offers: the menu bar's, or the one behind the primary-menu button.
    static QList<QMenu*> menusOf(const StatusWindow& window) {
        // With no menu bar, the applicationMenu the primary-menu button opens is the only menu.
        if (window.menuBar() == nullptr)
            return {window.applicationMenu()};
        QList<QMenu*> menus;
        // Menus come in menu-bar order, so for the KDE case that is File and then Help, matching
        // the table.
        for (QAction* action : window.menuBar()->actions())
            menus << action->menu();
        return menus;
    }

    // Built from an empty path, so startFlag is false; its Check for Updates command still becomes
    // enabled after a turn of the event loop.
    Updater updater{std::filesystem::path{}};
};

TEST_F(StatusWindowTest, EachLayoutOffersTheCommandsWhereItsDesktopLooksForThem) {
    for (const LayoutCase& each : layoutCases()) {
        SCOPED_TRACE(each.name);
        auto window = openWindow(each.layout);
        EXPECT_EQ(window->menuLayout(), each.layout);
        // findChild searches the whole widget tree, so a layout without a menu bar must have none
        // at all, not merely a hidden one.
        EXPECT_EQ(window->findChild<QMenuBar*>() != nullptr, each.menuBar);
        const std::vector<MenuShape> shapes = shapeOf(menusOf(*window));
        // Asserted so that the indexed comparisons below never read past either vector.
        ASSERT_EQ(shapes.size(), each.menus.size());
        for (std::size_t index = 0; index < shapes.size(); ++index) {
            EXPECT_EQ(shapes[index].title, each.menus[index].title);
            EXPECT_EQ(shapes[index].items, each.menus[index].items);
        }
        // Found by object name; Ctrl+Q must be the quit shortcut in every layout, wherever the
        // Quit item sits.
        EXPECT_EQ(window->findChild<QAction*>("quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

        QToolButton* button = window->menuButton();
        // The button exists exactly when there is no menu bar, so the remaining checks apply only
        // to the GNOME case.
        EXPECT_EQ(button != nullptr, !each.menuBar);
        if (button == nullptr)
            continue;
        // A flat button with the menu symbol at the header's trailing edge, level with the title.
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(button->autoRaise());
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->accessibleName().toStdString(), "Main Menu");
        EXPECT_EQ(button->toolTip().toStdString(), "Main Menu");
        QWidget* title = window->statusView()->findChild<QWidget*>("title");
        const QPoint corner = button->mapTo(window.get(), QPoint(button->width(), 0));
        // The button's top-right corner, in window coordinates, must lie within 24 pixels of the
        // window's right edge; for a 400-pixel-wide window, x must be at least 376.
        EXPECT_GE(corner.x(), window->width() - 24) << "not at the trailing edge";
        // Tops less than one title height apart mean the button and the title share a row.
        EXPECT_LT(std::abs(button->mapTo(window.get(), QPoint(0, 0)).y() - title->mapTo(window.get(), QPoint(0, 0)).y()),
                  title->height());
        // A stop of the focus chain, its focus seen.
        const QImage unfocused = button->grab().toImage();
        // Tabs from whatever has focus (or from the window if nothing does), at most 20 times, so
        // a button outside the focus chain fails rather than looping forever.
        for (int stop = 0; stop < 20 && !button->hasFocus(); ++stop)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Tab);
        ASSERT_TRUE(button->hasFocus()) << "Tab does not reach the menu button";
        // A grab before and after focus must differ, meaning focus draws something visible.
        EXPECT_NE(button->grab().toImage(), unfocused) << "the menu button shows no focus";
        QTest::keyClick(button, Qt::Key_Space);
        // The popup appears only after the event loop runs, hence the wait of up to 2000 ms.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == window->applicationMenu(); }, 2000))
            << "Space does not open the primary menu";
        closePopups();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == window->applicationMenu(); }, 2000))
            << "a click does not open the primary menu";
        // Checked while the menu is still open; closePopups then has to release the button.
        EXPECT_TRUE(button->isDown()) << "the button does not stay pressed while its menu is open";
        closePopups();
        EXPECT_FALSE(button->isDown());
    }
}

// F10 opens the first menu, About and Check for Updates… work from wherever the layout puts them,
// Ctrl+Q quits and Ctrl+W closes the window.
TEST_F(StatusWindowTest, TheKeysAndCommandsWorkInEveryLayout) {
    // The command starts disabled and is enabled only after the event loop turns, so this waits
    // once before the cases trigger it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.canCheckForUpdates(); }));
    for (const LayoutCase& each : layoutCases()) {
        SCOPED_TRACE(each.name);
        auto window = openWindow(each.layout);
        // F10 is sent to the window itself; the first menu must become the active popup.
        QTest::keyClick(window.get(), Qt::Key_F10);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == window->applicationMenu(); }, 2000))
            << "F10 does not open the first menu";
        closePopups();

        // The About box is looked up as a child named aboutDialog, so it must be parented to the
        // window.
        window->findChild<QAction*>("about")->trigger();
        auto* about = window->findChild<QMessageBox*>("aboutDialog");
        ASSERT_NE(about, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(about));
        about->close();

        auto* check = window->findChild<QAction*>("checkForUpdates");
        ASSERT_NE(check, nullptr);
        EXPECT_TRUE(check->isEnabled());
        check->trigger();
        // A started check shows up as the controller's dialog, which is closed so the next case
        // starts with none.
        EXPECT_TRUE(QTest::qWaitFor([&] { return updater.controller().dialog() != nullptr; }, 2000))
            << "Check for Updates\u2026 started no check";
        if (QMessageBox* dialog = updater.controller().dialog())
            dialog->close();
        QCoreApplication::processEvents();

        // The window is shown and activated again before each key, because the previous key may
        // have closed it.
        for (const auto key : {Qt::Key_Q, Qt::Key_W}) {
            window->show();
            QApplication::setActiveWindow(window.get());
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
            EXPECT_TRUE(testing::controlKeyQuits(window.get(), key))
                << (key == Qt::Key_Q ? "Ctrl+Q" : "Ctrl+W") << " did not quit";
        }
    }
}

// The view is held to what the screen leaves beside the menu bar: with no menu bar, nothing is taken
// for one. The height the user chose comes back at the next start in every layout.
TEST_F(StatusWindowTest, TheWindowFitsItsScreenAndKeepsTheUsersHeightInEveryLayout) {
    // Picks the screen whose full height matches the laptop screen; if several match, the last one
    // wins.
    QScreen* laptop = nullptr;
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().height() == testing::OffscreenScreens::laptopHeight)
            laptop = screen;
    // Other platforms may not have the offscreen screens, so the test is skipped instead of
    // failing.
    if (laptop == nullptr)
        GTEST_SKIP() << "no laptop screen on this platform";
    for (const LayoutCase& each : layoutCases()) {
        SCOPED_TRACE(each.name);
        auto window = std::make_unique<StatusWindow>(*model, updater, each.layout);
        // Placed inside the laptop screen so the window opens there and is fitted to it.
        window->move(laptop->geometry().topLeft() + QPoint(100, 100));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Gives the window system time to settle the frame before the geometry is read.
        QTest::qWait(50);
        // Frame height is the decoration above and below the client area: frame geometry minus
        // geometry.
        const int frame = window->frameGeometry().height() - window->geometry().height();
        const int menuBar = window->menuBar() != nullptr ? window->menuBar()->sizeHint().height() : 0;
        EXPECT_EQ(each.menuBar, menuBar > 0);
        // The view's limit plus menu bar plus frame must use the available height exactly; with
        // 740 available, a 30-pixel frame and a 24-pixel bar, the limit must be 686.
        EXPECT_EQ(window->statusView()->heightLimit() + menuBar + frame, laptop->availableGeometry().height());
        EXPECT_TRUE(laptop->availableGeometry().contains(window->frameGeometry()));

        // One file per layout under the temporary home, so cases never read each other's stored
        // height.
        const QString file = QString::fromStdString((home.path() / (std::string(each.name) + ".ini")).string());
        window->rememberHeightIn(file);
        // A height above the minimum, so restoring it can be told apart from opening at the
        // minimum.
        const int chosen = window->minimumHeight() + 41;
        window->resize(window->width(), chosen);
        QTest::qWait(50);
        // userHeight must report the resize the user made.
        ASSERT_EQ(window->userHeight(), chosen);
        window->close();

        // A fresh window reading the same file stands in for the next start of the program.
        StatusWindow next(*model, updater, each.layout);
        next.rememberHeightIn(file);
        next.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
        QTest::qWait(50);
        EXPECT_EQ(next.height(), chosen);
        next.close();
    }
}

// Every button the window shows has a mnemonic, and no two at once share one, with each other or
// with the menu bar's menus, in every state the window can be in together.
TEST_F(StatusWindowTest, EveryVisibleButtonHasAMnemonicOfItsOwnInEveryState) {
    // Entries arrived while the user read older ones: "New activity" shows over the list.
    for (int index = 0; index < 40; ++index)
        model->activity.append(ActivityLog::Entry("Note " + std::to_string(index), std::nullopt, {},
                                                  ActivityLog::Entry::State::note()));
    // One of each connection state; the failing states carry their message.
    const std::vector<Connection> connections{Connection::searching(), Connection::awaitingApproval(),
                                              Connection::connected(1, "2.1"), Connection::declined("Not here."),
                                              Connection::incompatible("Update the helper.")};
    // Every proxy state, with the two failure states carrying a message.
    const std::vector<Setting> settings{{Setting::State::notRouting, std::nullopt},
                                        {Setting::State::routing, std::nullopt},
                                        {Setting::State::notPointedAfterFailure, "Couldn\u2019t."},
                                        {Setting::State::stillPointedAfterFailure, "Couldn\u2019t."}};
    // Keychain trust together with the list of places still missing it, since the window shows
    // different buttons for each pairing.
    struct Trust {
        bool trusted;
        std::vector<std::string> missingFrom;
    };
    // Untrusted, trusted, and untrusted with one place missing trust.
    const std::vector<Trust> trusts{{false, {}}, {true, {}}, {false, {"Firefox profile \u201Cwork\u201D"}}};
    // Every command-line tool state, including another copy at a different path.
    const std::vector<CommandLineTool::Status> tools{
        CommandLineTool::Status::notInstalled(), CommandLineTool::Status::installed(),
        CommandLineTool::Status::conflict(), CommandLineTool::Status::otherCopy("/elsewhere/quibex")};

    for (const LayoutCase& each : layoutCases()) {
        SCOPED_TRACE(each.name);
        auto window = openWindow(each.layout);
        // The cast assumes list() returns an ActivityList, which following() and
        // newActivityButton() need.
        auto* list = static_cast<ActivityList*>(window->statusView()->activitySection()->list());
        QScrollBar* bar = list->verticalScrollBar();
        // Waits until there are more entries than fit and the list has glided to the bottom.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > bar->minimum() && bar->value() == bar->maximum(); }, 2000));
        // The glide to the newest entry is over: what moves the view now is the user.
        QTest::qWait(300);
        // Scrolling to the top, as a reader of older entries would, must stop the list following
        // new ones.
        bar->setValue(bar->minimum());
        ASSERT_FALSE(list->following());
        // An entry arriving while the list is not following must bring up the New activity button,
        // so that button takes part in the checks below.
        model->activity.append(
            ActivityLog::Entry("Arrived below", std::nullopt, {}, ActivityLog::Entry::State::note()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->newActivityButton()->isVisible(); }, 2000));

        // The menu bar's own mnemonics are seeded into every state's map, so a button sharing
        // Alt+F with File fails too; for GNOME the map stays empty.
        std::map<QKeySequence, QString> menuBar;
        if (window->menuBar() != nullptr)
            for (QAction* action : window->menuBar()->actions())
                menuBar[QKeySequence::mnemonic(action->text())] = action->text();
        // Gathers every visible button text across all 240 state combinations of this layout.
        std::set<QString> seen;
        for (const Connection& connection : connections)
            for (const Setting& setting : settings)
                for (const Trust& trust : trusts)
                    for (const CommandLineTool::Status& tool : tools) {
                        model->connection.set(connection);
                        model->proxySetting.set(setting);
                        model->keychainTrusted.set(trust.trusted);
                        model->trustMissingFrom.set(trust.missingFrom);
                        model->commandLineTool.set(tool);
                        // A fresh copy per state, because only buttons shown at the same time can
                        // clash.
                        std::map<QKeySequence, QString> taken = menuBar;
                        for (QPushButton* button : window->findChildren<QPushButton*>()) {
                            if (!button->isVisible())
                                continue;
                            seen.insert(button->text());
                            const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
                            EXPECT_FALSE(mnemonic.isEmpty()) << button->text().toStdString() << " has no mnemonic";
                            if (mnemonic.isEmpty())
                                continue;
                            // emplace fails when the key is already taken and points at the
                            // holder; "&Copy Log" takes Alt+C and "C&lear" takes Alt+L, so those
                            // two coexist.
                            auto [other, added] = taken.emplace(mnemonic, button->text());
                            EXPECT_TRUE(added) << button->text().toStdString() << " and "
                                               << other->second.toStdString() << " share "
                                               << mnemonic.toString().toStdString();
                        }
                    }
        // The walk met every button the window has.
        for (const char* text : {"Try &Again", "T&ry Again", "&Trust\u2026", "Re&move Trust", "&Install\u2026",
                                 "&Uninstall", "Re&pair", "&Copy Log", "C&lear", "&New activity \u2193"})
            EXPECT_TRUE(seen.count(QString::fromUtf8(text))) << text << " never showed";
    }
}

} // namespace
} // namespace quibex
