#include "system/host/RestoreAgent.hpp"

#include "system/host/AtomicFile.hpp"
#include "system/host/SystemLog.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace quibex::RestoreAgent {
namespace {

// A desktop entry's Exec argument: quoted, with the characters the Exec rules reserve escaped,
// then escaped once more as a desktop-entry string value. Control characters are refused: a string
// value may not hold them, and a CR or line feed would split or end the Exec line.
std::string quoteExecArgument(const std::string& argument) {
    const bool control = std::any_of(argument.begin(), argument.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (control)
        throw std::invalid_argument(
            "The helper's executable or folder path holds a control character, which an "
            "autostart entry can't carry.");
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else
            value += c;
    }
    return value;
}

// Whether the entry holds exactly this text; false when it can't be read.
bool holds(const fs::path& entry, const std::string& text) {
    try {
        return readWholeFile(entry) == text;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string desktopEntry(const fs::path& executable, const fs::path& helperFolder) {
    // The session starts the entry with its own environment, which may lack the XDG_DATA_HOME the
    // helper was started with: naming the folder makes the run look where the record is.
    const std::string folder = helperFolder.empty() ? ""
                                                    : std::string(" ") + helperFolderOption + " " +
                                                          quoteExecArgument(helperFolder.string());
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quibex Helper proxy restore\n"
           "Comment=Puts the proxy setting back if Quibex Helper ended without doing so\n"
           "Exec=" +
           quoteExecArgument(executable.string()) + " --restore-if-orphaned" + folder +
           "\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool isEnabled(const fs::path& entry, const fs::path& executable, const fs::path& helperFolder) {
    if (executable.empty())
        return false;
    try {
        return holds(entry, desktopEntry(executable, helperFolder));
    } catch (const std::exception&) {
        return false;
    }
}

void registerAgent(const fs::path& entry, const fs::path& executable, const fs::path& helperFolder) {
    if (isEnabled(entry, executable, helperFolder))
        return;
    try {
        if (executable.empty())
            throw std::runtime_error("The helper's executable can't be found.");
        writeFileAtomically(entry, desktopEntry(executable, helperFolder), 0644, 0755);
    } catch (const std::exception& error) {
        SystemLog::write(SystemLog::Level::error, "watchdog",
                         std::string("Couldn't register the restore watchdog: ") + error.what());
    }
}

void unregisterAgent(const fs::path& entry, const fs::path& executable, const fs::path& helperFolder) {
    // An entry an earlier release wrote, without a folder, runs this executable too and goes the same way.
    if (!isEnabled(entry, executable, helperFolder) && !isEnabled(entry, executable, {}))
        return;
    std::error_code ignored;
    fs::remove(entry, ignored);
}

} // namespace quibex::RestoreAgent
