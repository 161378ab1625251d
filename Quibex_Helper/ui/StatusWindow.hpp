#pragma once
// The helper's only window: titled "Quibex Helper", with the helper icon, the status view as its
// content and, on this platform, a menu bar with the application menu (About, Check for Updates…,
// Quit). It is exactly as large as its content, but never higher than its screen leaves room for (the
// part below the header scrolls then), and the user cannot resize it; it is centred on the screen the
// first time it is shown. Closing it quits the helper, whatever dialog is open.
// Main thread; the model and the updater must outlive the window.

#include "model/HelperModel.hpp"

#include <QPointer>
#include <QScreen>
#include <QWidget>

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

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Holds the view to the height its screen has room for.
    void fitToScreen();
    void centreOnScreen();
    void showAbout();

    StatusView* m_view;
    QMenuBar* m_menuBar;
    QMenu* m_applicationMenu;
    bool m_centred = false;
    QPointer<QScreen> m_watchedScreen;
};

} // namespace quibex
