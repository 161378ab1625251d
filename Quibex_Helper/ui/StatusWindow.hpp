#pragma once
// The helper's only window: titled "Quibex Helper", with the helper icon, the status view as its
// content and its commands (About, Check for Updates…, Quit) where the desktop's convention puts them
// (MenuLayout): the application menu in a menu bar (Alt+Q), a primary menu behind a button at the
// header's trailing edge, or File and Help menus in a menu bar. F10 opens the first menu, Ctrl+Q
// quits and Ctrl+W closes the window in each. It is 560 wide. Its height follows its content (the
// log at its usual height), but never higher than its screen leaves room for, until the user makes it taller
// or shorter: from then on it keeps the user's height, down to the least its content needs, and the log takes
// what is left. It is centred on the screen the first time it is shown. Closing it quits the helper, whatever
// dialog is open, unless the proxy setting could not be put back (asked once). Main thread; the model and the updater must outlive the window.

#include "model/HelperModel.hpp"
#include "ui/MenuLayout.hpp"

#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <optional>

class QMenu;
class QMenuBar;
class QToolButton;

namespace quibex {

class StatusView;
class Updater;

class StatusWindow : public QWidget {
    Q_OBJECT
public:
    StatusWindow(HelperModel& model, Updater& updater, MenuLayout menus = MenuLayout::applicationMenu,
                 QWidget* parent = nullptr);

    StatusView* statusView() const { return m_view; }
    MenuLayout menuLayout() const { return m_menuLayout; }
    // The menu F10 opens: the application menu, the primary menu, or File.
    QMenu* applicationMenu() const { return m_applicationMenu; }
    // The window's menu bar; none with a primary menu.
    QMenuBar* menuBar() const { return m_menuBar; }
    // The button that opens the primary menu; none with a menu bar.
    QToolButton* menuButton() const { return m_menuButton; }
    // Opens the first menu, as F10 does.
    void openMenu();

    // The height the user chose, if they resized the window.
    std::optional<int> userHeight() const { return m_userHeight; }

    // Quit Quibex Helper (Ctrl+Q, the menu, closing the window): at once, unless putting the proxy
    // setting back has failed, which is asked about once (Try Again, Quit Anyway).
    void requestQuit();
    // Keeps the height the user chooses in `file` (an INI file) and takes it back from there now, as
    // far as the screen has room: the next start opens as tall as the user left it.
    void rememberHeightIn(const QString& file);

    // Shows the window in front of the others (a second start, a notification's click), with `entry`
    // of the activity log in view.
    void bringToFront(std::optional<Uuid> entry = std::nullopt);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus(Updater& updater);
    // What the menu bar takes of the window's height: nothing without one.
    int menuBarHeight() const;
    // Holds the view to the height its screen has room for.
    void fitToScreen();
    // Takes the content's height, or the user's once they chose one.
    void followContent();
    void centreOnScreen();
    void showAbout();
    // The window's icon in the appearance of the window's palette, light or dark.
    void updateWindowIcon();
    void updateMenuButtonIcon();

    StatusView* m_view;
    MenuLayout m_menuLayout;
    QMenuBar* m_menuBar = nullptr;
    QToolButton* m_menuButton = nullptr;
    QMenu* m_applicationMenu = nullptr;
    QString m_aboutText;
    bool m_centred = false;
    int m_requestedHeight = 0;
    // While the helper itself resizes the window (following the content or its minimum).
    bool m_adjusting = false;
    std::optional<int> m_userHeight;
    QPointer<QScreen> m_watchedScreen;
    HelperModel& m_model;
    bool m_askedBeforeQuit = false;
    QString m_heightFile;
    Subscription m_quitSubscription;
};

} // namespace quibex
