#pragma once
// The quibex command-line tool's link in the link directory (Locations::linkDirectory: /usr/local/bin,
// or $QUIBEX_HELPER_LINK_DIR when main started), pointing at the script in the bundle's resources. Never
// touches an entry at the link path that is not the helper's own link. Synchronous; install and uninstall
// block while their command (and a password prompt) runs, so callers keep them off the main thread; status is
// cheap.

#include "system/Shell.hpp"
#include "system/formats/CommandLineToolStatus.hpp"
#include "system/host/Locations.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace quibex::CommandLineTool {

std::filesystem::path linkPath(const Locations& locations); // linkDirectory/"quibex"
// The bundle's Contents/Resources/quibex; nothing without a bundle or without that file.
std::optional<std::filesystem::path> toolPath(const Locations& locations);

// The tool and every file it may load or run: whatever else lies beside it in the bundle's resources
// (its Node preload, quibex-node-preload.cjs, among them), and its own folders ("quibex…", such as
// the Python start-up hook) with all they hold, in name order, links included; other folders (the
// simulated Mac's tools) not.
// Root's link is made only when root alone can change each of them. Never throws.
std::vector<std::filesystem::path> filesTheToolLoads(const std::filesystem::path& tool);

// What is at the link path, read without following a link. Never throws.
Status status(const Locations& locations);

// Creates the link, or points the helper's existing link (this or another copy) at this copy, with
// /bin/ln -sfn; through the administrator (with /bin/mkdir -p first) when the link directory is not
// writable. Every command line ends its options with "--", so no path is read as one. Throws
// Shell::Failure ("install", 0) without running anything when the tool is missing, something else is
// at the link path, or (rootOnly) the administrator's link would lead to a file someone other than
// root can change; otherwise the command's error.
// The administrator runner: the machine's own (Machine::runAsAdministrator).
using AdministratorRunner = std::function<void(const std::string& commandLine)>;

// Who may own the tool an administrator links: `rootOnly` where the administrator is root acting
// for every user (the Linux desktop's pkexec), so the link never runs a script one user controls;
// `anyone` where the administrator stands in for the same user (the simulated Mac).
enum class ToolOwner { anyone, rootOnly };

void install(const Locations& locations, const AdministratorRunner& runAsAdministrator,
             ToolOwner administratorToolOwner = ToolOwner::anyone);

// Removes the helper's link with /bin/rm (through the administrator when the directory is not
// writable); nothing when there is no link. Throws Shell::Failure ("uninstall", 0) without running
// anything when something else is at the link path; otherwise the command's error.
void uninstall(const Locations& locations, const AdministratorRunner& runAsAdministrator);

} // namespace quibex::CommandLineTool
