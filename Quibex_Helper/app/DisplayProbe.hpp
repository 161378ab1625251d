#pragma once
// Whether the toolkit will find a display it can open, asked before it tries: Qt aborts the process
// (status 134, its own message) when no platform it tries can connect, which would leave the helper's
// files behind and say nothing of the helper's own. A display named in DISPLAY or WAYLAND_DISPLAY may
// be stale (a closed session, a compositor that ended), so each candidate is opened and closed again
// through the display server's own client library, loaded only for the probe (the toolkit's plugin
// loads it anyway). Platforms that need no display server (offscreen, vnc, …) are taken as they are.

#include "app/LaunchArguments.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quibex::DisplayProbe {

struct Result {
    // The platform to start the toolkit on (for its -platform option), with its options; none when no
    // candidate opened.
    std::optional<std::string> platform;
    // The displays tried that did not open, as "name (kind)", for the one line said then.
    std::vector<std::string> failed;
};

// Tries the platforms the toolkit would try, in its order: -platform, else QT_QPA_PLATFORM (each of a
// "a;b" list), else Wayland then X11 in a Wayland session and X11 then Wayland otherwise, each only
// where its variable names a display. `opens(kind, name)` opens the display ("xcb" or "wayland", the
// name empty for the library's default) and says whether it could; by default, the real client library.
using Opener = std::function<bool(const std::string& kind, const std::string& name)>;
Result probe(const LaunchArguments::Launch& launch, const std::function<std::string(const char*)>& environment,
             const Opener& opens = {});

// The line said when none opened, ending with a line feed.
std::string cannotOpenLine(const Result& result);

} // namespace quibex::DisplayProbe
