#pragma once
// The helper's only window: titled "Quibex Helper", with the helper icon, the status view as its
// content and, on this platform, a menu bar with the application menu (About, Check for Updates…,
// Quit; Alt+Q or F10 opens it, Ctrl+W closes the window). It is 560 wide. Its height follows its content (the
// log at its usual height), but never higher than its screen leaves room for, until the user makes it taller
// or shorter: from then on it keeps the user's height, down to the least its content needs, and the log takes
// what is left. It is centred on the screen the first time it is shown. Closing it quits the helper, whatever
// dialog is open, unless the proxy setting could not be put back (asked once). Main thread; the model and the updater must outlive the window.

#include "model/HelperModel.hpp"

#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <optional>

class QMenu;
class QMenuBar;

namespace quibex {

class StatusView;
class Updater;

class StatusWindow : public QWidget {
    Q_OBJECT
public:
    StatusWindow(HelperModel& model, Updater& updater, QWidget* parent = nullptr);

    StatusView* statusView() const { return m_view; }
    QMenu* applicationMenu() const { return m_applicationMenu; }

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

private:
    // Holds the view to the height its screen has room for.
    void fitToScreen();
    // Takes the content's height, or the user's once they chose one.
    void followContent();
    void centreOnScreen();
    void showAbout();
    // The window's icon in the appearance of the window's palette, light or dark.
    void updateWindowIcon();

    StatusView* m_view;
    QMenuBar* m_menuBar;
    QMenu* m_applicationMenu;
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
