#pragma once
// The stand-in for an update framework's standard updater controller. A user-initiated check asks the
// package system when the helper was given one (a Linux desktop: an UpdateSource) and shows what it
// found; without one there is no update feed to ask, and its dialog says that no check was made.
// Like a standard controller it allows a user-initiated check as soon as it exists, whether or not its
// updater was started at creation; while its dialog is open no second check can start. Main thread.

#include "ui/UpdateCheck.hpp"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

namespace quibex {

class UpdaterController : public QObject {
    Q_OBJECT
public:
    // `startUpdater`: start the updater (its scheduled checks) now rather than later. `packageSystem`:
    // what a check asks; none: there is nothing to ask.
    explicit UpdaterController(bool startUpdater, std::optional<UpdateSource> packageSystem = std::nullopt,
                               QObject* parent = nullptr);

    bool startedUpdater() const { return m_started; }
    bool canCheckForUpdates() const { return m_canCheck; }

    // Calls `observer` with the current can-check value and then with every new one, each delivered
    // later on the main thread, in order (never from inside this call).
    void observeCanCheckForUpdates(std::function<void(bool)> observer);

    // The user-initiated check: shows the dialog at once, with the finding once it is in, and returns.
    void checkForUpdates();
    // The open result dialog, if any.
    QMessageBox* dialog() const { return m_dialog; }

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void setCanCheck(bool canCheck);
    static void setPlainInformativeText(QMessageBox* box, const QString& text);
    // "Open Software" in the box, when the desktop has a software centre to open.
    static void offerSoftwareCentre(QMessageBox* box);

    bool m_started;
    std::optional<UpdateSource> m_packageSystem;
    bool m_canCheck = true;
    QPointer<QMessageBox> m_dialog;
};

} // namespace quibex
