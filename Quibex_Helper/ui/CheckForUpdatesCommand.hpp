#pragma once
// The "Check for Updates…" menu item: enabled only while the updater says a check can start; choosing
// it asks the updater for a user-initiated check. The updater must outlive the item. Main thread.

#include <QAction>

namespace quibex {

class Updater;

class CheckForUpdatesCommand : public QAction {
    Q_OBJECT
public:
    explicit CheckForUpdatesCommand(Updater& updater, QObject* parent = nullptr);
};

} // namespace quibex
