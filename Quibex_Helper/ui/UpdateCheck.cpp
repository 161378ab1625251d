/*
 * Turns an UpdateFinding into the dialog's two texts. The main text names the outcome with the
 * available or the installed version. The informative text says how to update or refresh, pointing
 * to the software updater when PackageKit answered and giving apt commands otherwise. For an
 * unknown finding, the main text is a fixed failure sentence and the informative text is the
 * stored reason.
 */
#include "ui/UpdateCheck.hpp"

namespace quibex {

QString UpdateFinding::text() const {
    switch (kind) {
    case Kind::newerAvailable:
        return QStringLiteral("Quibex Helper %1 is available.").arg(available);
    case Kind::newest:
        return QStringLiteral("Quibex Helper %1 is the newest version your package system knows of.")
            .arg(installed);
    case Kind::unknown:
        break;
    }
    // Reached for unknown and for any value outside the three listed kinds.
    return QStringLiteral("Quibex Helper couldn\u2019t check for updates.");
}

QString UpdateFinding::informativeText() const {
    switch (kind) {
    case Kind::newerAvailable:
        if (viaPackageKit)
            return QStringLiteral("You have %1. Update it with your system\u2019s software updater.")
                .arg(installed);
        return QStringLiteral("You have %1. Update it with your system\u2019s software updater, or in a "
                              "terminal: sudo apt install --only-upgrade quibex-helper")
            .arg(installed);
    case Kind::newest:
        if (viaPackageKit)
            return QStringLiteral("It knows what its package lists held when they were last refreshed; "
                                  "your software updater refreshes them.");
        return QStringLiteral("It knows what its package lists held when they were last refreshed; "
                              "sudo apt update refreshes them.");
    case Kind::unknown:
        break;
    }
    return reason;
}

} // namespace quibex
