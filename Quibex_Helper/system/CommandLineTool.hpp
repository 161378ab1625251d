#pragma once
// The quibex command-line tool's link in the link directory (/usr/local/bin, or
// $QUIBEX_HELPER_LINK_DIR), pointing at the script in this bundle's resources. Never touches an entry
// at the link path that is not the helper's own link. Synchronous; install and uninstall block while
// their command (and a password prompt) runs, so callers keep them off the main thread; status is cheap.

#include "system/CommandLineToolStatus.hpp"
#include "system/Shell.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace quibex::CommandLineTool {

std::filesystem::path linkDirectory();
std::filesystem::path linkPath(); // linkDirectory()/"quibex"
// This bundle's Contents/Resources/quibex; nothing without a bundle or without that file.
std::optional<std::filesystem::path> toolPath();

// What is at the link path, read without following a link. Never throws.
Status status();

// Creates the link, or points the helper's existing link (this or another copy) at this copy, with
// /bin/ln -sfn; through the administrator (with /bin/mkdir -p first) when the link directory is not
// writable. Throws Shell::Failure ("install", 0) without running anything when the tool is missing or
// something else is at the link path; otherwise the command's error.
// The administrator runner: Shell::runAsAdministrator (the Mac's osascript) unless the machine has its own.
using AdministratorRunner = std::function<void(const std::string& commandLine)>;

void install(const AdministratorRunner& runAsAdministrator = Shell::runAsAdministrator);

// Removes the helper's link with /bin/rm (through the administrator when the directory is not
// writable); nothing when there is no link. Throws Shell::Failure ("uninstall", 0) without running
// anything when something else is at the link path; otherwise the command's error.
void uninstall(const AdministratorRunner& runAsAdministrator = Shell::runAsAdministrator);

} // namespace quibex::CommandLineTool
