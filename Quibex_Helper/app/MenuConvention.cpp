#include "app/MenuConvention.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quibex {

namespace {

bool sameLetters(std::string_view one, std::string_view other) {
    return one.size() == other.size() && std::equal(one.begin(), one.end(), other.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// GNOME ("GNOME", "GNOME-Classic", "GNOME-Flashback") and the GTK desktops whose programs put their
// commands in a header bar's primary menu rather than a menu bar.
bool followsGnome(std::string_view name) {
    if (name.size() >= 5 && sameLetters(name.substr(0, 5), "GNOME"))
        return true;
    constexpr std::array<std::string_view, 5> kin{"Unity", "Budgie", "Pantheon", "Cinnamon", "X-Cinnamon"};
    return std::any_of(kin.begin(), kin.end(), [name](std::string_view each) { return sameLetters(name, each); });
}

} // namespace

MenuLayout menuLayoutFor(MachineKind machine, std::string_view currentDesktop) {
    if (machine == MachineKind::simulatedMac)
        return MenuLayout::applicationMenu;
    while (!currentDesktop.empty()) {
        const std::size_t colon = currentDesktop.find(':');
        if (followsGnome(currentDesktop.substr(0, colon)))
            return MenuLayout::primaryMenu;
        currentDesktop = colon == std::string_view::npos ? std::string_view{} : currentDesktop.substr(colon + 1);
    }
    return MenuLayout::fileAndHelpMenus;
}

} // namespace quibex
