/*
 * Builds the update menu action: its enabled state follows the updater's canCheckForUpdatesChanged
 * signal, and triggering it calls checkForUpdates on the updater held by reference.
 */
#include "ui/CheckForUpdatesCommand.hpp"

#include "ui/Updater.hpp"

namespace quibex {

CheckForUpdatesCommand::CheckForUpdatesCommand(Updater& updater, QObject* parent)
    : QAction(QStringLiteral("Check for &Updates\u2026"), parent) {
    setObjectName("checkForUpdates");
    setMenuRole(QAction::ApplicationSpecificRole);
    setEnabled(updater.canCheckForUpdates());
    connect(&updater, &Updater::canCheckForUpdatesChanged, this, &QAction::setEnabled);
    connect(this, &QAction::triggered, &updater, [&updater] { updater.checkForUpdates(); });
}

} // namespace quibex
