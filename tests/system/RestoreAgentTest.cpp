#include "system/host/RestoreAgent.hpp"

#include "support/TemporaryHome.hpp"
#include "system/host/Locations.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quibex {
namespace {

TEST(RestoreAgentEntry, RunsTheExecutableByAbsolutePathWithTheOneArgumentQuotedForTheExecKey) {
    // Without a folder: the entry earlier releases wrote, byte for byte.
    const std::string entry =
        RestoreAgent::desktopEntry("/opt/Quibex Helper.app/Contents/MacOS/QuibexHelper", {});
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n")) << entry;
    EXPECT_NE(
        entry.find("\nExec=\"/opt/Quibex Helper.app/Contents/MacOS/QuibexHelper\" --restore-if-orphaned\n"),
        std::string::npos)
        << entry;

    // Characters the Exec key reserves cannot turn the path into something else to run.
    const std::string odd = RestoreAgent::desktopEntry("/tmp/a\"b$c`d\\e%f/QuibexHelper", {});
    EXPECT_NE(odd.find("Exec=\"/tmp/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/QuibexHelper\" --restore-if-orphaned\n"),
              std::string::npos)
        << odd;
}

TEST(RestoreAgentEntry, NamesTheHelpersFolderQuotedAsTheExecutableIs) {
    const std::string entry = RestoreAgent::desktopEntry("/opt/QuibexHelper", "/data/a\"b$c%d/Quibex Helper");
    EXPECT_NE(entry.find("\nExec=\"/opt/QuibexHelper\" --restore-if-orphaned --helper-folder "
                         "\"/data/a\\\\\"b\\\\$c%%d/Quibex Helper\"\n"),
              std::string::npos)
        << entry;
    EXPECT_THROW(RestoreAgent::desktopEntry("/opt/QuibexHelper", "/data/a\nb"), std::invalid_argument);
}

TEST(RestoreAgent, RegisteringWritesTheEntryOnceAndUnregisteringRemovesOnlyOurs) {
    testing::TemporaryHome home;
    const Locations locations = Locations::fromEnvironment();
    const fs::path& entry = locations.autostartEntry;
    const fs::path& executable = locations.executable;
    EXPECT_EQ(entry.parent_path(), home.path() / ".config" / "autostart");
    const fs::path& folder = locations.helperFolder;
    EXPECT_FALSE(RestoreAgent::isEnabled(entry, executable, folder));

    RestoreAgent::registerAgent(entry, executable, folder);
    ASSERT_TRUE(RestoreAgent::isEnabled(entry, executable, folder));
    EXPECT_EQ(testing::readFile(entry), RestoreAgent::desktopEntry(executable, folder));
    const auto written = fs::last_write_time(entry);
    RestoreAgent::registerAgent(entry, executable, folder); // already enabled: left alone
    EXPECT_EQ(fs::last_write_time(entry), written);

    RestoreAgent::unregisterAgent(entry, executable, folder);
    EXPECT_FALSE(fs::exists(entry));

    // An entry for another executable is not ours to remove, and registering replaces it.
    testing::writeFile(entry, RestoreAgent::desktopEntry("/elsewhere/QuibexHelper", folder));
    EXPECT_FALSE(RestoreAgent::isEnabled(entry, executable, folder));
    RestoreAgent::unregisterAgent(entry, executable, folder);
    EXPECT_TRUE(fs::exists(entry));
    RestoreAgent::registerAgent(entry, executable, folder);
    EXPECT_TRUE(RestoreAgent::isEnabled(entry, executable, folder));

    // One for another folder is replaced too, so the agent looks where this helper keeps its record.
    RestoreAgent::registerAgent(entry, executable, home.path() / "elsewhere");
    EXPECT_FALSE(RestoreAgent::isEnabled(entry, executable, folder));
    RestoreAgent::registerAgent(entry, executable, folder);
    EXPECT_TRUE(RestoreAgent::isEnabled(entry, executable, folder));
}

TEST(RestoreAgent, AnEntryOfAnEarlierReleaseIsRewrittenWithTheFolderAndStillRemoved) {
    testing::TemporaryHome home;
    const Locations locations = Locations::fromEnvironment();
    const fs::path& entry = locations.autostartEntry;
    const std::string earlier = RestoreAgent::desktopEntry(locations.executable, {});
    ASSERT_EQ(std::string::npos, earlier.find("--helper-folder"));

    testing::writeFile(entry, earlier);
    RestoreAgent::registerAgent(entry, locations.executable, locations.helperFolder);
    EXPECT_EQ(testing::readFile(entry),
              RestoreAgent::desktopEntry(locations.executable, locations.helperFolder));

    // A put-back by this release removes the earlier entry of the same executable, as that release did.
    testing::writeFile(entry, earlier);
    RestoreAgent::unregisterAgent(entry, locations.executable, locations.helperFolder);
    EXPECT_FALSE(fs::exists(entry));
}

TEST(RestoreAgent, AnExecutablePathWithAControlCharacterGetsNoEntry) {
    // A CR (or any other control character) would leave an entry whose Exec line no longer reads back
    // as the path; none is written, and an entry already there is left as it is.
    testing::TemporaryHome home;
    const fs::path entry = home.path() / ".config" / "autostart" / "restore.desktop";
    for (const std::string odd : {"\r", "\n", "\t", "\x01", "\x1b", "\x7f"}) {
        const fs::path executable = home.path() / ("Quibex" + odd + "Helper") / "QuibexHelper";
        SCOPED_TRACE(static_cast<int>(odd.front()));
        EXPECT_THROW(RestoreAgent::desktopEntry(executable, {}), std::invalid_argument);
        RestoreAgent::registerAgent(entry, executable, home.path());
        EXPECT_FALSE(fs::exists(entry));
        EXPECT_FALSE(RestoreAgent::isEnabled(entry, executable, home.path()));
    }
    const fs::path crPath = home.path() / "Quibex\rHelper" / "QuibexHelper";
    testing::writeFile(entry, RestoreAgent::desktopEntry("/elsewhere/QuibexHelper", {}));
    RestoreAgent::registerAgent(entry, crPath, home.path());
    RestoreAgent::unregisterAgent(entry, crPath, home.path());
    EXPECT_EQ(testing::readFile(entry), RestoreAgent::desktopEntry("/elsewhere/QuibexHelper", {}));
}

} // namespace
} // namespace quibex
