#pragma once
// Running a /bin/sh command line as the administrator on a Linux desktop, through polkit's pkexec,
// which shows the desktop's own password dialog. The Mac's counterpart is osascript's "with
// administrator privileges" (MacShell::runAsAdministrator).

#include <filesystem>
#include <string>

namespace quibex::PolkitAdministrator {

inline constexpr const char* defaultPkexec = "/usr/bin/pkexec";

// The line a user can run in a terminal instead: sudo /bin/sh -c '<command line>'.
std::string byHand(const std::string& commandLine);

// Reports "<command line>    (as administrator)" to the command observer, then runs
// `pkexec /bin/sh -c <command line>` in a session of its own with no terminal, so it never waits on a
// prompt nobody sees. Throws Shell::Failure: with status 126 and a plain text when the dialog was
// dismissed; with pkexec's status and the command to run by hand when no authorization could be
// had, or when pkexec is not there at all (status 0); otherwise the command's own failure.
void run(const std::string& commandLine, const std::filesystem::path& pkexec = defaultPkexec);

} // namespace quibex::PolkitAdministrator
