#pragma once
// Which menus the window gets: the simulated Mac keeps its application menu; on a Linux desktop the
// desktop's convention decides, read from XDG_CURRENT_DESKTOP (a colon-separated list of names, most
// specific first, such as "ubuntu:GNOME"). Pure: main passes in what it read.

#include "app/MachineChoice.hpp"
#include "ui/MenuLayout.hpp"

#include <string_view>

namespace quibex {

MenuLayout menuLayoutFor(MachineKind machine, std::string_view currentDesktop);

} // namespace quibex
