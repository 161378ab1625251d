#include "system/linux/RestoreAgent.hpp"

#include "support/TemporaryHome.hpp"
#include "system/linux/Locations.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quibex {
namespace {

TEST(RestoreAgentEntry, RunsTheExecutableByAbsolutePathWithTheOneArgumentQuotedForTheExecKey) {
    const std::string entry =
        RestoreAgent::desktopEntry("/opt/Quibex Helper.app/Contents/MacOS/QuibexHelper");
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n")) << entry;
    EXPECT_NE(
        entry.find("\nExec=\"/opt/Quibex Helper.app/Contents/MacOS/QuibexHelper\" --restore-if-orphaned\n"),
        std::string::npos)
        << entry;

    // Characters the Exec key reserves cannot turn the path into something else to run.
    const std::string odd = RestoreAgent::desktopEntry("/tmp/a\"b$c`d\\e%f/QuibexHelper");
    EXPECT_NE(odd.find("Exec=\"/tmp/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/QuibexHelper\" --restore-if-orphaned\n"),
              std::string::npos)
        << odd;
}

TEST(RestoreAgent, RegisteringWritesTheEntryOnceAndUnregisteringRemovesOnlyOurs) {
    testing::TemporaryHome home;
    const Locations locations = Locations::fromEnvironment();
    const fs::path& entry = locations.autostartEntry;
    const fs::path& executable = locations.executable;
    EXPECT_EQ(entry.parent_path(), home.path() / ".config" / "autostart");
    EXPECT_FALSE(RestoreAgent::isEnabled(entry, executable));

    RestoreAgent::registerAgent(entry, executable);
    ASSERT_TRUE(RestoreAgent::isEnabled(entry, executable));
    EXPECT_EQ(testing::readFile(entry), RestoreAgent::desktopEntry(executable));
    const auto written = fs::last_write_time(entry);
    RestoreAgent::registerAgent(entry, executable); // already enabled: left alone
    EXPECT_EQ(fs::last_write_time(entry), written);

    RestoreAgent::unregisterAgent(entry, executable);
    EXPECT_FALSE(fs::exists(entry));

    // An entry for another executable is not ours to remove, and registering replaces it.
    testing::writeFile(entry, RestoreAgent::desktopEntry("/elsewhere/QuibexHelper"));
    EXPECT_FALSE(RestoreAgent::isEnabled(entry, executable));
    RestoreAgent::unregisterAgent(entry, executable);
    EXPECT_TRUE(fs::exists(entry));
    RestoreAgent::registerAgent(entry, executable);
    EXPECT_TRUE(RestoreAgent::isEnabled(entry, executable));
}

TEST(RestoreAgent, AnExecutablePathWithAControlCharacterGetsNoEntry) {
    // A CR (or any other control character) would leave an entry whose Exec line no longer reads back
    // as the path; none is written, and an entry already there is left as it is.
    testing::TemporaryHome home;
    const fs::path entry = home.path() / ".config" / "autostart" / "restore.desktop";
    for (const std::string odd : {"\r", "\n", "\t", "\x01", "\x1b", "\x7f"}) {
        const fs::path executable = home.path() / ("Quibex" + odd + "Helper") / "QuibexHelper";
        SCOPED_TRACE(static_cast<int>(odd.front()));
        EXPECT_THROW(RestoreAgent::desktopEntry(executable), std::invalid_argument);
        RestoreAgent::registerAgent(entry, executable);
        EXPECT_FALSE(fs::exists(entry));
        EXPECT_FALSE(RestoreAgent::isEnabled(entry, executable));
    }
    const fs::path crPath = home.path() / "Quibex\rHelper" / "QuibexHelper";
    testing::writeFile(entry, RestoreAgent::desktopEntry("/elsewhere/QuibexHelper"));
    RestoreAgent::registerAgent(entry, crPath);
    RestoreAgent::unregisterAgent(entry, crPath);
    EXPECT_EQ(testing::readFile(entry), RestoreAgent::desktopEntry("/elsewhere/QuibexHelper"));
}

} // namespace
} // namespace quibex
