/*
 * Chooses the Qt platform to start on by opening each candidate display for real. probe builds the
 * entries from -platform, QT_QPA_PLATFORM or the session type. It skips X11 and Wayland entries
 * whose display is unset, opens the rest through the Opener and records each failure. The first
 * entry that opens, or that needs no display server, wins. cannotOpenLine turns the failures into
 * a message.
 */
#include "app/DisplayProbe.hpp"

#include <dlfcn.h>
#include <string_view>

namespace quibex::DisplayProbe {

namespace {

// Opens and closes a connection through a library loaded for this alone; a missing library counts as
// a display that can't be opened, as it would for the toolkit's plugin.
bool openX11(const std::string& name) {
    // RTLD_LOCAL keeps the library's symbols out of the global namespace; each function is then
    // looked up by name.
    void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
    bool opened = false;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        // An empty name is passed as null, so the library takes the display from its own
        // environment.
        void* connection = connect(name.empty() ? nullptr : name.c_str(), nullptr);
        // xcb_connect never returns null: a failed connection is an object in an error state.
        opened = connection != nullptr && hasError(connection) == 0;
        // Disconnected even in the error state, because the connection object exists in either
        // case.
        disconnect(connection);
    }
    ::dlclose(library);
    return opened;
}

bool openWayland(const std::string& name) {
    void* library = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(library, "wl_display_connect"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "wl_display_disconnect"));
    bool opened = false;
    if (connect != nullptr && disconnect != nullptr) {
        // Unlike xcb, a null display is how a failure shows here.
        if (void* display = connect(name.empty() ? nullptr : name.c_str())) {
            opened = true;
            disconnect(display);
        }
    }
    ::dlclose(library);
    return opened;
}

bool openForReal(const std::string& kind, const std::string& name) {
    // probe passes only "xcb" or "wayland", so any other kind is treated as Wayland.
    return kind == "xcb" ? openX11(name) : openWayland(name);
}

} // namespace

Result probe(const LaunchArguments::Launch& launch, const std::function<std::string(const char*)>& environment,
             const Opener& opens) {
    // An empty Opener means the real client libraries.
    const Opener& open = opens ? opens : Opener(openForReal);
    const std::string x11Display = launch.display.empty() ? environment("DISPLAY") : launch.display;
    const std::string waylandDisplay = environment("WAYLAND_DISPLAY");
    Result result;
    // Tries one entry; true when it is the one to start on.
    auto tryEntry = [&](const std::string& entry) {
        // Options after a colon play no part in the choice, but they stay in the entry that
        // becomes the platform: "xcb:foo" is probed as "xcb" and returned whole.
        const std::string_view name = std::string_view(entry).substr(0, entry.find(':'));
        if (name == "xcb") {
            if (x11Display.empty())
                return false;
            if (open("xcb", x11Display))
                return true;
            result.failed.push_back(x11Display + " (X11)");
            return false;
        }
        // A prefix match, so "wayland-egl" counts as Wayland too.
        if (name.rfind("wayland", 0) == 0) {
            if (waylandDisplay.empty())
                return false;
            if (open("wayland", waylandDisplay))
                return true;
            result.failed.push_back(waylandDisplay + " (Wayland)");
            return false;
        }
        // An empty entry, as from ";xcb", is skipped; any other platform is taken without a probe.
        return !name.empty();
    };

    std::vector<std::string> entries;
    const std::string platforms = launch.platform.empty() ? environment("QT_QPA_PLATFORM") : launch.platform;
    if (!platforms.empty()) {
        std::string_view rest = platforms;
        while (!rest.empty()) {
            // "wayland;xcb" gives the entries "wayland" and "xcb"; a trailing ';' adds nothing,
            // because the rest is then empty.
            const auto end = rest.find(';');
            entries.emplace_back(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    } else if (environment("XDG_SESSION_TYPE") == "wayland") {
        entries = {"wayland", "xcb"};
    } else {
        entries = {"xcb", "wayland"};
    }
    for (const std::string& entry : entries) {
        if (tryEntry(entry)) {
            result.platform = entry;
            return result;
        }
    }
    return result;
}

std::string cannotOpenLine(const Result& result) {
    std::string tried;
    for (std::size_t index = 0; index < result.failed.size(); ++index) {
        // Joins with ", " and puts " or " before the last: three failures read "a, b or c".
        if (index > 0)
            tried += index + 1 == result.failed.size() ? " or " : ", ";
        tried += result.failed[index];
    }
    return std::string(LaunchArguments::commandName) + ": can't open the display " + tried +
           " to show the window on; is the display server still running?\n";
}

} // namespace quibex::DisplayProbe
