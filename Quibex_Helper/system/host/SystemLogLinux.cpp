/*
 * Writes log lines to journald or to standard error. The environment choice is made once, under
 * std::call_once, and each write then checks for the journal socket before falling back to a
 * formatted line on stderr.
 */
#include "system/host/SystemLog.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>

#if defined(QUIBEX_HAVE_JOURNALD)
#include <systemd/sd-journal.h>
#endif

namespace quibex::SystemLog {
namespace {

// Set once, from the environment; every later line reads only this.
std::once_flag chosen;
// Written only inside the call_once in chooseFromEnvironment, so threads that read it after that
// call see a value that no longer changes.
bool standardErrorChosen = false;

bool journaldAvailable() {
    // Makes sure the choice is made even if main never called chooseFromEnvironment.
    chooseFromEnvironment();
    if (standardErrorChosen)
        return false;
#if defined(QUIBEX_HAVE_JOURNALD)
    struct stat info {};
    // The socket is checked on every line, so a journal that appears or goes away after start is
    // followed.
    return ::stat("/run/systemd/journal/socket", &info) == 0;
#else
    return false;
#endif
}

} // namespace

void chooseFromEnvironment() {
    std::call_once(chosen, [] {
        const char* choice = std::getenv("QUIBEX_SYSTEM_LOG");
        standardErrorChosen = choice != nullptr && std::string_view(choice) == "stderr";
    });
}

void write(Level level, std::string_view category, std::string_view text) {
    const char* levelName = level == Level::info ? "info" : "error";
    if (journaldAvailable()) {
#if defined(QUIBEX_HAVE_JOURNALD)
        std::string message(text);
        std::string cat(category);
        // Priorities 6 and 3 are syslog's informational and error levels. The identifier goes in
        // both SYSLOG_IDENTIFIER and QUIBEX_SUBSYSTEM, and the list ends with nullptr as
        // sd_journal_send requires.
        sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", level == Level::info ? 6 : 3,
                        "SYSLOG_IDENTIFIER=%s", std::string(subsystem).c_str(), "QUIBEX_SUBSYSTEM=%s",
                        std::string(subsystem).c_str(), "QUIBEX_CATEGORY=%s", cat.c_str(), nullptr);
        return;
#endif
    }
    // For example: "com.quietharbor.QuibxHelper [watchdog] error: Couldn't register the restore
    // watchdog: …".
    std::string line = std::string(subsystem) + " [" + std::string(category) + "] " + levelName + ": " +
                       std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Flushed at once so that each line comes out whole even if the process then dies.
    std::fflush(stderr);
}

} // namespace quibex::SystemLog
