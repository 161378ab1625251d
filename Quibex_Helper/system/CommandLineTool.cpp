/*
 * Keeps the quibex link in the link directory. status reads what is at the link path without
 * following it and classifies the link's target against this copy's tool. install and uninstall
 * consult status first, refuse anything that is not the helper's link, then run ln or rm directly
 * when the directory is writable, or else through the given administrator runner. Before an
 * administrator acting as root makes the link, rootLinkRefusal walks filesTheToolLoads and refuses
 * when any of those files can be changed by someone other than root.
 */
#include "system/CommandLineTool.hpp"

#include "system/Shell.hpp"
#include "system/host/FileStatus.hpp"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace quibex::CommandLineTool {

namespace {

// Why root's link must not lead to `tool`, with the safe way to have the command: a link in the
// user's own ~/.local/bin; nothing when only root can change the tool, every file it loads and every
// folder above them.
std::optional<std::string> rootLinkRefusal(const Locations& locations, const fs::path& tool) {
    // The loop stops at the first loaded file that has changeable entries, so file and changeable
    // describe that one; when none has any, the loop ends with changeable empty.
    std::vector<FileStatus::ChangeableEntry> changeable;
    fs::path file;
    for (const fs::path& loaded : filesTheToolLoads(tool)) {
        changeable = FileStatus::changeableByOthersThanRoot(loaded);
        file = loaded;
        if (!changeable.empty())
            break;
    }
    if (changeable.empty())
        return std::nullopt;
    const fs::path ownBin = locations.home / ".local" / "bin";
    // When the tool itself is the changeable file, no clause is added; for a changeable preload
    // beside it, the message reads "…would run …/quibex, which loads …/quibex-node-preload.cjs,
    // which someone other than root can change (…)". Only the first changeable entry is named.
    const std::string what = file == tool ? "" : ", which loads " + file.string();
    return "The administrator's link would run " + tool.string() + what +
           ", which someone other than root can change (" + changeable.front().entry.string() + " is " +
           changeable.front().reason +
           "), so it was not made. Install Quibex Helper where only root can change it, or link the command "
           "for yourself alone: " +
           Shell::quote({"mkdir", "-p", "--", ownBin.string()}) + " && " +
           Shell::quote({"ln", "-sfn", "--", tool.string(), (ownBin / "quibex").string()});
}

} // namespace

std::vector<fs::path> filesTheToolLoads(const fs::path& tool) {
    std::vector<fs::path> files{tool};
    std::vector<fs::path> beside;
    std::error_code error;
    // The error_code overloads never throw. The inner recursive walk shares `error`, so a failure
    // inside a quibex folder also ends this outer loop and adds the unreadable "." entry below.
    for (fs::directory_iterator it(tool.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kindError;
        // kindError is not looked at: when the kind can't be read, is_directory reports false and
        // the entry is kept as a file.
        if (it->path() == tool)
            continue;
        // Links are kept as single entries, even when they lead to folders, and are never
        // descended into.
        if (!it->is_directory(kindError) || it->is_symlink(kindError)) {
            beside.push_back(it->path());
        } else if (it->path().filename().string().starts_with("quibex")) {
            // The tool's own folders (the Python start-up hook): the folder and all it holds.
            beside.push_back(it->path());
            for (fs::recursive_directory_iterator inner(it->path(), error), innerEnd; !error && inner != innerEnd;
                 inner.increment(error))
                beside.push_back(inner->path());
        }
    }
    // A folder that can't be listed hides what the tool may load: it counts as one of them, unreadable.
    if (error)
        beside.push_back(tool.parent_path() / ".");
    // Only the entries beside the tool are sorted, so the tool itself always stays first in the
    // list.
    std::sort(beside.begin(), beside.end());
    files.insert(files.end(), beside.begin(), beside.end());
    return files;
}

fs::path linkPath(const Locations& locations) {
    return locations.linkDirectory / "quibex";
}

std::optional<fs::path> toolPath(const Locations& locations) {
    const fs::path resources = locations.resourcesDir();
    if (resources.empty())
        return std::nullopt;
    fs::path tool = resources / "quibex";
    std::error_code error;
    if (!fs::exists(tool, error))
        return std::nullopt;
    return tool;
}

Status status(const Locations& locations) {
    // Nothing at the path means notInstalled. Anything that isn't a link, or a link whose target
    // can't be read, is a conflict. classifyLink gets nullopt for the tool when this copy has
    // none.
    const fs::path link = linkPath(locations);
    const std::optional<FileStatus::Kind> kind = FileStatus::kindOf(link);
    if (!kind)
        return Status::notInstalled();
    if (*kind != FileStatus::Kind::symbolicLink)
        return Status::conflict();
    const std::optional<std::string> target = FileStatus::linkTarget(link);
    if (!target)
        return Status::conflict();
    const std::optional<fs::path> tool = toolPath(locations);
    return classifyLink(*target, tool ? std::optional<std::string>(tool->string()) : std::nullopt);
}

void install(const Locations& locations, const AdministratorRunner& runAsAdministrator,
             ToolOwner administratorToolOwner) {
    const std::optional<fs::path> tool = toolPath(locations);
    if (!tool)
        throw Shell::Failure("install", 0, "The tool is missing from this copy of Quibex Helper.");
    const fs::path link = linkPath(locations);
    // This runs before any command because ln -sfn would otherwise replace a foreign file at the
    // link path.
    if (status(locations).kind() == Status::Case::conflict)
        throw Shell::Failure("install", 0,
                             link.string() + " already exists and isn't Quibex's, so it was left alone.");
    const std::vector<std::string> linkCommand{"/bin/ln", "-sfn", "--", tool->string(), link.string()};
    // The root-only check below applies only when the administrator makes the link; a link made
    // directly by the user skips it.
    if (FileStatus::isWritable(locations.linkDirectory)) {
        Shell::run(linkCommand.front(), {linkCommand.begin() + 1, linkCommand.end()});
        return;
    }
    if (administratorToolOwner == ToolOwner::rootOnly)
        if (std::optional<std::string> refusal = rootLinkRefusal(locations, *tool))
            throw Shell::Failure("install", 0, std::move(*refusal));
    // mkdir -p runs first because the link directory may not exist yet; && makes ln run only after
    // mkdir succeeds.
    runAsAdministrator(Shell::quote({"/bin/mkdir", "-p", "--", locations.linkDirectory.string()}) + " && " +
                       Shell::quote(linkCommand));
}

void uninstall(const Locations& locations, const AdministratorRunner& runAsAdministrator) {
    const fs::path link = linkPath(locations);
    // Both installed and otherCopy remove the link, so a link that leads to another copy is
    // removed too.
    switch (status(locations).kind()) {
    case Status::Case::notInstalled:
        return;
    case Status::Case::conflict:
        throw Shell::Failure("uninstall", 0, link.string() + " isn't Quibex's, so it was left alone.");
    case Status::Case::installed:
    case Status::Case::otherCopy:
        break;
    }
    if (FileStatus::isWritable(locations.linkDirectory))
        Shell::run("/bin/rm", {"--", link.string()});
    else
        runAsAdministrator(Shell::quote({"/bin/rm", "--", link.string()}));
}

} // namespace quibex::CommandLineTool
