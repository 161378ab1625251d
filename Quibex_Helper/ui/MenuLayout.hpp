#pragma once
// Where the window offers its commands (About, Check for Updates…, Quit), by the desktop's own
// convention. The application shell chooses it (app/MenuConvention.hpp); the window only follows it.

namespace quibex {

enum class MenuLayout {
    // One menu bar holding the application's menu, "Quibex Helper": the simulated Mac.
    applicationMenu,
    // No menu bar; a primary menu behind a button at the trailing edge of the header: GNOME and the
    // GTK desktops that follow it.
    primaryMenu,
    // A menu bar with File and Help: KDE Plasma and every other desktop.
    fileAndHelpMenus,
};

} // namespace quibex
