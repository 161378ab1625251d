#pragma once
// The stand-in for an update framework's standard updater controller. This platform has no update
// feed, so a user-initiated check always finds the running version to be the newest and says so in the
// controller's own dialog. Like a standard controller it allows a user-initiated check as soon as it
// exists, whether or not its updater was started at creation; while its dialog is open no second check
// can start. Main thread.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>

namespace quibex {

class UpdaterController : public QObject {
    Q_OBJECT
public:
    // `startUpdater`: start the updater (its scheduled checks) now rather than later.
    explicit UpdaterController(bool startUpdater, QObject* parent = nullptr);

    bool startedUpdater() const { return m_started; }
    bool canCheckForUpdates() const { return m_canCheck; }

    // Calls `observer` with the current can-check value and then with every new one, each delivered
    // later on the main thread, in order (never from inside this call).
    void observeCanCheckForUpdates(std::function<void(bool)> observer);

    // The user-initiated check: shows the result dialog and returns at once.
    void checkForUpdates();
    // The open result dialog, if any.
    QMessageBox* dialog() const { return m_dialog; }

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void setCanCheck(bool canCheck);

    bool m_started;
    bool m_canCheck = true;
    QPointer<QMessageBox> m_dialog;
};

} // namespace quibex
