#pragma once
// The helper's only window: titled "Quibex Helper", with the helper icon, the status view as its
// content and, on this platform, a menu bar with the application menu (About, Check for Updates…,
// Quit). It is exactly as large as its content and the user cannot resize it; it is centred on the
// screen the first time it is shown. Closing it is the application's business (it quits the helper).
// Main thread; the model and the updater must outlive the window.

#include "model/HelperModel.hpp"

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

private:
    void centreOnScreen();
    void showAbout();

    StatusView* m_view;
    QMenuBar* m_menuBar;
    QMenu* m_applicationMenu;
    bool m_centred = false;
};

} // namespace quibex
