/*
 * Tests the CommandLineTool functions that report, install and remove the quibex symlink in a link
 * folder inside a simulated Mac home. It also tests the FileStatus check that lists path entries
 * someone other than root can change. The fixture builds a bundle-shaped folder holding a tool
 * script and points Locations at it. CommandRecorder collects the command lines that run, and
 * macAdministrator routes privileged lines through MacShell::runAsAdministrator. The tests cover
 * plain and administrator installs, refusals that leave files alone, paths starting with a dash,
 * and root-only ownership checks.
 */
#include "system/CommandLineTool.hpp"

#include "SimulatedMacHome.hpp"
#include "system/mac/MacShell.hpp"
#include "system/host/FileStatus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;
using CommandLineTool::Status;

class CommandLineToolTest : public ::testing::Test {
protected:
    // Each test starts with a bundle under the simulated Applications folder. A test that needs
    // odd paths calls useBundle again, which replaces all four fields.
    CommandLineToolTest() { useBundle(mac.path() / "Applications" / "Quibex Helper.app"); }

    // A bundle-shaped folder holding the tool script, and the folder standing for /usr/local/bin.
    void useBundle(const fs::path& bundle, const fs::path& links = {}) {
        bundleDir = bundle;
        tool = bundle / "Contents" / "Resources" / "quibex";
        testing::writeFile(tool, "#!/bin/sh\n");
        // An empty links argument falls back to a folder with spaces in its name, so every test
        // also exercises quoting.
        linkDir = links.empty() ? mac.path() / "usr local bin" : links;
        fs::create_directories(linkDir);
        // The Mac's own locations are copied first and only the bundle and link folder are
        // overridden, so the other fields keep pointing into the simulated home.
        locations = mac.locations();
        locations.bundleDir = bundle;
        locations.linkDirectory = linkDir;
    }

    // The simulated Mac's administrator, as its machine hands it over.
    CommandLineTool::AdministratorRunner macAdministrator() const {
        // The lambda captures a copy of locations at call time, so later edits to the fixture's
        // locations don't reach an administrator already handed out.
        return [mac = locations](const std::string& line) { MacShell::runAsAdministrator(mac, line); };
    }
    fs::path link() const { return linkDir / "quibex"; }
    // read_symlink returns the stored target text, not a resolved path, so tests compare exactly
    // what install wrote.
    std::string target() const { return fs::read_symlink(link()).string(); }

    testing::SimulatedMacHome mac;
    fs::path bundleDir;
    fs::path tool;
    fs::path linkDir;
    Locations locations;
};

TEST_F(CommandLineToolTest, NamesTheLinkAndTheToolInThisBundle) {
    EXPECT_EQ(linkDir / "quibex", CommandLineTool::linkPath(locations));
    EXPECT_EQ(tool, CommandLineTool::toolPath(locations));
    fs::remove(tool);
    // toolPath checks that the file exists, so a removed script yields no tool.
    EXPECT_EQ(std::nullopt, CommandLineTool::toolPath(locations));
    locations.bundleDir.clear(); // the test program lives in no bundle
    EXPECT_EQ(std::nullopt, CommandLineTool::toolPath(locations));
}

TEST_F(CommandLineToolTest, ReadsTheStatusWithoutFollowingTheLink) {
    const auto check = [&](const Status& expected, const std::function<void()>& make) {
        // remove_all on the link path deletes the link itself, not its target, so each case starts
        // from an empty spot.
        fs::remove_all(link());
        make();
        EXPECT_EQ(expected, CommandLineTool::status(locations));
    };
    check(Status::notInstalled(), [] {});
    // A regular file or a folder at the link path is a conflict, never installed.
    check(Status::conflict(), [&] { testing::writeFile(link(), "#!/bin/sh\n"); });
    check(Status::conflict(), [&] { fs::create_directory(link()); });
    check(Status::installed(), [&] { fs::create_symlink(tool, link()); });
    const std::string old = "/Applications/Old/Quibex Helper.app/Contents/Resources/quibex";
    check(Status::otherCopy(old), [&] { fs::create_symlink(old, link()); }); // dangling, still the helper's
    check(Status::conflict(),
          [&] { fs::create_symlink("/Applications/Other.app/Contents/Resources/quibex", link()); });
    const fs::path relative = fs::relative(tool, linkDir);
    // A relative link to this very tool still reads as otherCopy, since only the exact absolute
    // tool path counts as installed.
    check(Status::otherCopy(relative.string()), [&] { fs::create_symlink(relative, link()); });
    // A dangling link whose target lacks the bundle layout is a conflict.
    check(Status::conflict(), [&] { fs::create_symlink(mac.path() / "loop", link()); });
}

TEST_F(CommandLineToolTest, InstallsWithOnePlainLinkCommandWhenTheFolderIsWritable) {
    testing::CommandRecorder recorder;
    CommandLineTool::install(locations, macAdministrator());
    EXPECT_EQ(Status::installed(), CommandLineTool::status(locations));
    EXPECT_EQ(tool.string(), target());
    // Exactly one line is expected. -sfn replaces an existing link without following it, and --
    // ends option parsing.
    EXPECT_EQ(
        (std::vector<std::string>{Shell::quote({"/bin/ln", "-sfn", "--", tool.string(), link().string()})}),
        recorder.lines);
}

TEST_F(CommandLineToolTest, InstallRepairsALinkToAnotherCopyAndRedoesItsOwn) {
    fs::create_symlink("/Applications/Old/Quibex Helper.app/Contents/Resources/quibex", link());
    // A link to another copy is replaced in place, and the second install shows that reinstalling
    // over its own link keeps the same target.
    CommandLineTool::install(locations, macAdministrator());
    EXPECT_EQ(Status::installed(), CommandLineTool::status(locations));
    CommandLineTool::install(locations, macAdministrator());
    EXPECT_EQ(tool.string(), target());
}

TEST_F(CommandLineToolTest, RefusesToTouchSomethingElseAtTheLinkPath) {
    testing::CommandRecorder recorder;
    // The foreign file is plain content. Both refusals must happen before any command runs, as the
    // empty recorder confirms at the end.
    testing::writeFile(link(), "someone else's program\n");
    try {
        CommandLineTool::install(locations, macAdministrator());
        FAIL() << "install ran";
    } catch (const Shell::Failure& failure) {
        // A refusal surfaces as a Shell::Failure whose text starts with the operation name and its
        // status.
        EXPECT_EQ("install exited 0: " + link().string() +
                      " already exists and isn't Quibex's, so it was left alone.",
                  std::string(failure.what()));
    }
    try {
        CommandLineTool::uninstall(locations, macAdministrator());
        FAIL() << "uninstall ran";
    } catch (const Shell::Failure& failure) {
        EXPECT_EQ("uninstall exited 0: " + link().string() + " isn't Quibex's, so it was left alone.",
                  std::string(failure.what()));
    }
    EXPECT_EQ("someone else's program\n", testing::readFile(link()));
    EXPECT_TRUE(recorder.lines.empty());
}

TEST_F(CommandLineToolTest, RefusesToInstallWithoutTheTool) {
    testing::CommandRecorder recorder;
    fs::remove(tool);
    try {
        CommandLineTool::install(locations, macAdministrator());
        FAIL() << "install ran";
    } catch (const Shell::Failure& failure) {
        EXPECT_STREQ("install exited 0: The tool is missing from this copy of Quibex Helper.",
                     failure.what());
    }
    EXPECT_EQ(Status::notInstalled(), CommandLineTool::status(locations));
    EXPECT_TRUE(recorder.lines.empty());
}

TEST_F(CommandLineToolTest, UninstallRemovesOnlyTheHelpersLink) {
    testing::CommandRecorder recorder;
    // With no link present, uninstall runs nothing at all.
    CommandLineTool::uninstall(locations, macAdministrator());
    EXPECT_TRUE(recorder.lines.empty());
    fs::create_symlink("/Applications/Old/Quibex Helper.app/Contents/Resources/quibex", link());
    CommandLineTool::uninstall(locations, macAdministrator());
    EXPECT_EQ(Status::notInstalled(), CommandLineTool::status(locations));
    // Only the link is removed; rm deletes a symlink itself, never what it points to.
    EXPECT_EQ((std::vector<std::string>{Shell::quote({"/bin/rm", "--", link().string()})}), recorder.lines);
}

TEST_F(CommandLineToolTest, InstallsThroughTheAdministratorIntoAMissingFolder) {
    // The bundle name holds a quote, a dollar sign, backticks, double quotes and a newline, so the
    // administrator line must quote every path for the shell.
    const fs::path oddBundle = mac.path() / "It's $HOME `id` \"Quibex Helper\"\n.app";
    useBundle(oddBundle, mac.path() / "usr local bin");
    // The link folder is removed, so install has to create it and must go through the
    // administrator to do so.
    fs::remove_all(linkDir);
    testing::CommandRecorder recorder;
    CommandLineTool::install(locations, macAdministrator());
    EXPECT_EQ(Status::installed(), CommandLineTool::status(locations));
    EXPECT_EQ(tool.string(), target());
    // Both commands travel in one administrator line joined by &&, so ln runs only if mkdir
    // succeeded.
    EXPECT_EQ(
        (std::vector<std::string>{Shell::quote({"/bin/mkdir", "-p", "--", linkDir.string()}) + " && " +
                                  Shell::quote({"/bin/ln", "-sfn", "--", tool.string(), link().string()}) +
                                  "    (as administrator)"}),
        recorder.lines);
}

TEST_F(CommandLineToolTest, ACancelledPromptLeavesEverythingAsItWas) {
    fs::remove_all(linkDir);
    // The simulated Mac cancels its next administrator prompt. Install must then throw and leave
    // no folder behind.
    mac.control({"cancel-next-prompt"});
    EXPECT_THROW(CommandLineTool::install(locations, macAdministrator()), Shell::Failure);
    EXPECT_FALSE(fs::exists(linkDir));
    EXPECT_EQ(Status::notInstalled(), CommandLineTool::status(locations));
}

TEST_F(CommandLineToolTest, UninstallsThroughTheAdministratorWhenTheFolderIsReadOnly) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "every folder is writable for root";
    fs::create_symlink(tool, link());
    // Taking away owner write makes a direct removal impossible, which sends uninstall to the
    // administrator.
    fs::permissions(linkDir, fs::perms::owner_read | fs::perms::owner_exec);
    testing::CommandRecorder recorder;
    // The stand-in administrator is this same user, so the removal itself is refused.
    EXPECT_THROW(CommandLineTool::uninstall(locations, macAdministrator()), Shell::Failure);
    // Write permission comes back before the checks, so the temporary home can still be emptied
    // afterwards.
    fs::permissions(linkDir, fs::perms::owner_all);
    EXPECT_EQ((std::vector<std::string>{Shell::quote({"/bin/rm", "--", link().string()}) +
                                        "    (as administrator)"}),
              recorder.lines);
}

// The working folder of the process, changed for one test and put back.
class WorkingFolder {
public:
    // The previous folder is stored before the change, so the destructor can return there even if
    // the test fails midway.
    explicit WorkingFolder(const fs::path& folder) : m_previous(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingFolder() { fs::current_path(m_previous); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path m_previous;
};

TEST_F(CommandLineToolTest, PathsThatLookLikeOptionsStayPaths) {
    // A bundle and a link folder whose (relative) paths start with "-": ln, rm and mkdir must take
    // them as operands, run directly and through the Mac's stand-in administrator alike.
    const WorkingFolder inside(mac.path());
    // These relative paths begin with a dash and resolve against mac.path(), the working folder
    // set just above.
    useBundle("-odd.app", "-links");
    testing::CommandRecorder recorder;
    CommandLineTool::install(locations, macAdministrator());
    EXPECT_EQ(fs::path("-odd.app/Contents/Resources/quibex"),
              fs::read_symlink(mac.path() / "-links" / "quibex"));
    CommandLineTool::uninstall(locations, macAdministrator());
    EXPECT_FALSE(fs::exists(fs::symlink_status(mac.path() / "-links" / "quibex")));

    // A link folder that doesn't exist yet sends install through the administrator, so the dash
    // paths are checked on that route too.
    locations.linkDirectory = "-admin links";
    CommandLineTool::install(locations, macAdministrator());
    EXPECT_EQ(fs::path("-odd.app/Contents/Resources/quibex"),
              fs::read_symlink(mac.path() / "-admin links" / "quibex"));
    // Paths without spaces appear unquoted and the one with a space is single-quoted. The --
    // before the operands keeps their leading dashes from being read as options.
    EXPECT_EQ((std::vector<std::string>{"/bin/ln -sfn -- -odd.app/Contents/Resources/quibex -links/quibex",
                                        "/bin/rm -- -links/quibex",
                                        "/bin/mkdir -p -- '-admin links' && "
                                        "/bin/ln -sfn -- -odd.app/Contents/Resources/quibex '-admin "
                                        "links/quibex'    (as administrator)"}),
              recorder.lines);
}

TEST_F(CommandLineToolTest, ARootAdministratorLinksOnlyAToolThatOnlyRootCanChange) {
    // This bundle lives in a temporary folder the test's user (and /tmp's everyone) can change: root's
    // link to it is refused before anything runs, with the way to link it for the user alone.
    fs::remove_all(linkDir);
    testing::CommandRecorder recorder;
    std::vector<std::string> administratorLines;
    // This administrator only records lines and runs nothing, so any administrator call shows up
    // in administratorLines alone.
    const auto administrator = [&](const std::string& line) { administratorLines.push_back(line); };
    try {
        // rootOnly makes install check the tool's path before the administrator is used. A bundle
        // in a user-writable temp folder fails that check.
        CommandLineTool::install(locations, administrator, CommandLineTool::ToolOwner::rootOnly);
        FAIL() << "install ran";
    } catch (const Shell::Failure& failure) {
        const std::vector<FileStatus::ChangeableEntry> changeable =
            FileStatus::changeableByOthersThanRoot(tool);
        // The expected message names the first entry FileStatus reports, so it follows whatever
        // makes the path changeable on this machine.
        ASSERT_FALSE(changeable.empty());
        // The suggested fallback links into .local/bin under the simulated home, with each
        // argument quoted like the commands themselves.
        const fs::path ownBin = mac.path() / ".local" / "bin";
        EXPECT_EQ(
            "install exited 0: The administrator's link would run " + tool.string() +
                ", which someone other than root can change (" + changeable.front().entry.string() + " is " +
                changeable.front().reason +
                "), so it was not made. Install Quibex Helper where only root can change it, or link the "
                "command for yourself alone: " +
                Shell::quote({"mkdir", "-p", "--", ownBin.string()}) + " && " +
                Shell::quote({"ln", "-sfn", "--", tool.string(), (ownBin / "quibex").string()}),
            std::string(failure.what()));
    }
    EXPECT_TRUE(administratorLines.empty());
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_FALSE(fs::exists(linkDir));

    // The simulated Mac's administrator stands in for this same user: the Mac's link is made as on a Mac.
    CommandLineTool::install(locations, administrator, CommandLineTool::ToolOwner::anyone);
    // With anyone, install skips the ownership check and hands exactly one line to the
    // administrator.
    EXPECT_EQ(1u, administratorLines.size());
    // A folder the user can write needs no administrator, so no check either.
    fs::create_directories(linkDir);
    CommandLineTool::install(locations, administrator, CommandLineTool::ToolOwner::rootOnly);
    // The link exists now, so the direct route really ran.
    EXPECT_EQ(tool.string(), target());
}

TEST_F(CommandLineToolTest, ARootAdministratorLinksOnlyWhenRootAloneCanChangeEveryFileTheToolLoads) {
    // A bundle in a folder of the build tree, which only root can change when root builds: the tool
    // itself is root's, and so each file beside it must be.
    const fs::path base = fs::current_path() / ("root-only bundle " + std::to_string(::getpid()));
    fs::create_directories(base);
    // The local struct removes the folder when the test ends, including early exits such as the
    // skip below.
    struct Removal {
        fs::path folder;
        ~Removal() { fs::remove_all(folder); }
    } removal{base};
    // Mode 0755 lets only the owner write. If that owner isn't root, the check below reports it
    // and the test is skipped.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    if (!FileStatus::changeableByOthersThanRoot(base).empty())
        GTEST_SKIP() << "needs root and a build folder only root can change";
    useBundle(base / "Quibex Helper.app");
    const fs::path resources = tool.parent_path();
    const fs::path preload = resources / "quibex-node-preload.cjs";
    testing::writeFile(preload, "// preload\n");
    fs::create_directories(resources / "SimulatedMac");
    // Each folder from resources up to base is set to 0755, so no group or other write bit along
    // the path gets the tool refused.
    for (fs::path folder = resources; folder != base.parent_path(); folder = folder.parent_path())
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // Both files get mode 0744, writable by their owner alone.
    for (const fs::path& file : {tool, preload})
        fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // The tool and the regular files beside it are listed in this order. The empty SimulatedMac
    // folder adds nothing.
    EXPECT_EQ((std::vector<fs::path>{tool, preload}), CommandLineTool::filesTheToolLoads(tool));

    std::vector<std::string> administratorLines;
    const auto administrator = [&](const std::string& line) { administratorLines.push_back(line); };
    // Each call removes the link folder so install must use the administrator and the root-only
    // check. It returns the failure text, or an empty string on success.
    auto refusal = [&]() -> std::string {
        fs::remove_all(linkDir);
        try {
            CommandLineTool::install(locations, administrator, CommandLineTool::ToolOwner::rootOnly);
        } catch (const Shell::Failure& failure) {
            return failure.what();
        }
        return "";
    };
    // With every file root-only, install passes the check and sends exactly one line to the
    // administrator.
    EXPECT_EQ("", refusal());
    EXPECT_EQ(1u, administratorLines.size());

    // The preload runs inside every Node program started through the command.
    fs::permissions(preload, fs::perms::group_write, fs::perm_options::add);
    // Only the text before the suggested fallback is compared. refusal runs twice here, and each
    // call reruns install.
    EXPECT_EQ("install exited 0: The administrator's link would run " + tool.string() + ", which loads " +
                  preload.string() + ", which someone other than root can change (" + preload.string() +
                  " is writable by its group), so it was not made.",
              refusal().substr(0, refusal().find(" Install Quibex Helper")));
    fs::permissions(preload, fs::perms::group_write, fs::perm_options::remove);

    // So does any other file put beside the tool.
    const fs::path later = resources / "quibex-later-helper.sh";
    testing::writeFile(later, "#!/bin/sh\n");
    // Mode 0777 on a new file in the tool's folder is enough for a refusal, though nothing names
    // the file in advance.
    fs::permissions(later, fs::perms::all);
    EXPECT_NE(std::string::npos, refusal().find(", which loads " + later.string() + ", which someone"));
    fs::permissions(later, fs::perms::owner_all);
    EXPECT_EQ("", refusal());
    // Only the two successful installs reached the administrator; refusals add no line.
    EXPECT_EQ(2u, administratorLines.size());

    // And a file in the tool's own folders (Python's start-up hook), however deep.
    const fs::path hook = resources / "quibex-python" / "sitecustomize.py";
    testing::writeFile(hook, "# hook\n");
    // The new subfolder gets 0755, so the hook file alone is the cause of the refusal below.
    fs::permissions(hook.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    // Mode 0602 is writable by others but not by the group.
    fs::permissions(hook, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    EXPECT_NE(std::string::npos, refusal().find(", which loads " + hook.string() + ", which someone"));
    fs::permissions(hook, fs::perms::others_write, fs::perm_options::remove);
    // Once the bit is removed, the install passes again.
    EXPECT_EQ("", refusal());
}

TEST(FileStatusTest, NamesEveryEntryOnAPathThatSomeoneOtherThanRootCanChange) {
    testing::TemporaryHome home;
    const fs::path base = home.path() / "bundles";
    const fs::path group = base / "group";
    const fs::path shared = base / "shared";
    for (const fs::path& folder : {group, shared})
        fs::create_directories(folder);
    testing::writeFile(group / "tool", "#!/bin/sh\n");
    testing::writeFile(shared / "tool", "#!/bin/sh\n");
    // base is 0755, group is group-writable, shared is writable by everyone, and both tool files
    // are 0755, so each entry's reason can be told apart.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(group, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                               fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all);
    for (const fs::path& file : {group / "tool", shared / "tool"})
        fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // The link leads into group, so a path through it must blame group, the folder it resolves to.
    fs::create_directory_symlink(group, base / "link");

    // Looks up one entry in the report for path and returns its reason, or "(not listed)" when
    // that entry is absent.
    auto reasonFor = [](const fs::path& path, const fs::path& entry) -> std::string {
        for (const FileStatus::ChangeableEntry& found : FileStatus::changeableByOthersThanRoot(path))
            if (found.entry == entry)
                return found.reason;
        return "(not listed)";
    };
    using ::testing::HasSubstr;
    EXPECT_THAT(reasonFor(group / "tool", group), HasSubstr("writable by its group"));
    EXPECT_THAT(reasonFor(shared / "tool", shared), HasSubstr("writable by everyone"));
    // Through a link, the folder it leads to counts.
    EXPECT_THAT(reasonFor(base / "link" / "tool", group), HasSubstr("writable by its group"));
    const std::string baseReason = reasonFor(group / "tool", base);
    const std::string toolReason = reasonFor(group / "tool", group / "tool");
    // The files belong to whoever runs the test, so whether base and the tool are listed depends
    // on that user.
    if (::geteuid() == 0) {
        // Root's own entries with root-only modes are not listed; another user's are.
        EXPECT_EQ("(not listed)", baseReason);
        EXPECT_EQ("(not listed)", toolReason);
        // shared is handed to another owner and group, so both ownership and the everyone-writable
        // bit appear in one reason.
        ASSERT_EQ(0, ::chown(shared.c_str(), 65534, 65534));
        EXPECT_THAT(reasonFor(shared / "tool", shared), HasSubstr("owned by "));
        EXPECT_THAT(reasonFor(shared / "tool", shared), HasSubstr(" and writable by everyone"));
    } else {
        // A non-root runner owns base and the tool, so ownership alone gets them listed.
        EXPECT_THAT(baseReason, HasSubstr("owned by "));
        EXPECT_THAT(toolReason, HasSubstr("owned by "));
    }
    // A path that doesn't exist is reported as unreadable rather than skipped.
    EXPECT_EQ("unreadable", reasonFor(base / "missing", base / "missing"));
    // The system's own programs, behind /bin and any link on the way, only root can change.
    EXPECT_TRUE(FileStatus::changeableByOthersThanRoot("/bin/sh").empty());
}

} // namespace
} // namespace quibex
