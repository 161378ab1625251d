/*
 * Decides which desktop's proxy setting to change from the session's environment facts. names
 * splits XDG_CURRENT_DESKTOP into lowercased names. detectDesktopProxyBackend then tries its rules
 * in a fixed order: a KDE name, a GNOME-family name, the session name when no desktop is named,
 * and last GNOME's installed schema. backendName and backendNamed translate between the enum and
 * the words the restore file stores.
 */
#include "system/formats/DesktopDetection.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace quibex {
namespace {

std::string lowercase(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// Empty pieces are skipped, so "ubuntu::GNOME" gives {"ubuntu", "gnome"}. The last pass takes the
// text after the final colon and leaves start one past the end, which ends the loop.
std::vector<std::string> names(const std::string& list) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        if (end > start)
            pieces.push_back(lowercase(std::string_view(list).substr(start, end - start)));
        start = end + 1;
    }
    return pieces;
}

bool isGnomeFamily(const std::string& name) {
    static constexpr std::array<std::string_view, 10> family{
        "gnome", "gnome-classic", "gnome-flashback", "unity", "budgie", "budgie-desktop",
        "cinnamon", "x-cinnamon", "pantheon", "ubuntu"};
    return std::find(family.begin(), family.end(), name) != family.end();
}

bool sessionIsGnomeFamily(const std::string& session) {
    // Sessions are named after the desktop with a suffix: "gnome-xorg", "ubuntu-wayland", "cinnamon2d".
    static constexpr std::array<std::string_view, 6> prefixes{"gnome", "ubuntu", "unity",
                                                              "budgie", "cinnamon", "pantheon"};
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return session.starts_with(prefix); });
}

} // namespace

DesktopProxyBackend detectDesktopProxyBackend(const DesktopFacts& facts) {
    const std::vector<std::string> desktops = names(facts.currentDesktop);
    const std::string session = lowercase(facts.desktopSession);
    // KDE is tested before the GNOME family, so "KDE:GNOME" gives kde.
    if (std::find(desktops.begin(), desktops.end(), "kde") != desktops.end())
        return DesktopProxyBackend::kde;
    if (std::any_of(desktops.begin(), desktops.end(), isGnomeFamily))
        return DesktopProxyBackend::gnome;
    // The session name counts only when XDG_CURRENT_DESKTOP names nothing. A named desktop outside
    // both families skips this and goes to the schema check.
    if (desktops.empty()) {
        if (facts.kdeFullSession || session.starts_with("plasma") || session == "kde")
            return DesktopProxyBackend::kde;
        if (sessionIsGnomeFamily(session))
            return DesktopProxyBackend::gnome;
    }
    // For example, "XFCE" with GNOME's schema installed gives gnome. With no desktop name and an
    // empty session, the schema alone still gives none.
    if ((!desktops.empty() || !session.empty()) && facts.gnomeProxySchema)
        return DesktopProxyBackend::gnome;
    return DesktopProxyBackend::none;
}

std::string_view backendName(DesktopProxyBackend backend) {
    switch (backend) {
    case DesktopProxyBackend::gnome:
        return "gnome";
    case DesktopProxyBackend::kde:
        return "kde";
    case DesktopProxyBackend::none:
        break;
    }
    // none has no word: an empty view, which backendNamed maps back to none like any unknown word.
    return {};
}

DesktopProxyBackend backendNamed(std::string_view name) {
    if (name == "gnome")
        return DesktopProxyBackend::gnome;
    if (name == "kde")
        return DesktopProxyBackend::kde;
    return DesktopProxyBackend::none;
}

} // namespace quibex
