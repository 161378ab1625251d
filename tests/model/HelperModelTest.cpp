/*
 * Checks the state a freshly built model starts in, how it reads the stored core port from the
 * settings file, and that the connection value notifies subscribers only on a real change. Each
 * test builds its model through the harness with startTasks false, so no task runs on the loop and
 * only what construction does is seen. The port cases write the settings file before createModel,
 * then compare the port the model ends with and the titles in its activity log, where an ignored
 * value adds a second note.
 */
#include "model/HelperModel.hpp"

#include "ModelHarness.hpp"
#include "system/host/Settings.hpp"


namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

using State = ActivityLog::Entry::State;

class HelperModelTest : public ModelHarness {};

TEST_F(HelperModelTest, ACreatedModelHasOnlyTheStartedNoteAndIsSearching) {
    createModel(false);
    // Exactly one entry: a fresh model logs only its start note, so any construction step that
    // adds a note breaks this.
    ASSERT_EQ(model->activity.entries().size(), 1u);
    const auto& first = model->activity.entries().front();
    EXPECT_EQ(first.title, "Quibex Helper started");
    EXPECT_EQ(first.state, State::note());
    EXPECT_EQ(first.detail, std::nullopt);
    EXPECT_TRUE(first.cautions.empty());
    EXPECT_EQ(model->connection.get(), HelperModel::Connection::searching());
    // 9998 is the port used when the settings give none, the same fallback every unusable
    // CorePortTest row expects.
    EXPECT_EQ(model->corePort, 9998);
    EXPECT_FALSE(model->systemProxyActive.get());
    EXPECT_FALSE(model->configuration.get());
    EXPECT_FALSE(model->certificatePath.get());
}

TEST_F(HelperModelTest, TheProxyCountsAsActiveExactlyWhenTheRestoreFileExists) {
    // Only the file's presence is arranged before createModel; the flag is read straight after
    // construction, with no task run.
    writeFile(locations.restoreFile, R"({"service":"Wi-Fi","url":"","enabled":false})");
    createModel(false);
    EXPECT_TRUE(model->systemProxyActive.get());
}

TEST_F(HelperModelTest, SettingSearchingWhileSearchingNotifiesNobody) {
    createModel(false);
    int notifications = 0;
    // The Subscription is kept in a named local so it stays alive while the values below are set.
    Subscription watch = model->connection.subscribe([&] { ++notifications; });
    // Setting the value already held notifies nobody; the count of 2 below is one for searching to
    // declined and one for declined back to searching.
    model->connection.set(HelperModel::Connection::searching());
    EXPECT_EQ(notifications, 0);
    model->connection.set(HelperModel::Connection::declined("No"));
    model->connection.set(HelperModel::Connection::searching());
    EXPECT_EQ(notifications, 2);
}

// One row of the port table: prepare writes the settings file before the model exists, and
// expected is the port the model must end with.
struct PortCase {
    const char* name;
    std::function<void(const fs::path& settingsFile)> prepare;
    std::int64_t expected;
    // The note after "Quibex Helper started" that says the stored value was ignored, if any.
    std::optional<std::string> ignoredNote = std::nullopt;
};

// Opens a fresh Settings on the file for the one write, before the model is created.
void storePort(const fs::path& settingsFile, std::int64_t port) {
    Settings(settingsFile).setInteger("core-port", port);
}

// Stores the port as text, so rows can check how the model parses strings such as " 9000 ", "-5"
// or "quibex".
void storePortText(const fs::path& settingsFile, const char* text) {
    Settings(settingsFile).setText("core-port", text);
}

class CorePortTest : public ModelHarness, public ::testing::WithParamInterface<PortCase> {};

TEST_P(CorePortTest, ReadsThePortOnceWithTheDefaultForAnythingUnusable) {
    // The file is prepared before createModel because the port is read at construction, once.
    GetParam().prepare(locations.settingsFile);
    createModel(false);
    EXPECT_EQ(model->corePort, GetParam().expected);

    std::vector<std::string> expectedTitles{"Quibex Helper started"};
    if (GetParam().ignoredNote)
        expectedTitles.push_back(*GetParam().ignoredNote);
    EXPECT_EQ(titles(), expectedTitles);
    // The detail names the 65535 limit and the fallback port whatever value was ignored, so one
    // expected string serves every above-range row.
    if (GetParam().ignoredNote) {
        const auto& note = model->activity.entries().back();
        EXPECT_EQ(note.state, State::note());
        EXPECT_EQ(note.detail, "Ports go up to 65535, so the helper looks for Quibex on port 9998.");
    }
}

// Shared by the integer and the text form of 70000, which must give the same note title.
const std::string ignored70000 = "Ignored the port 70000 in the settings";

// The last lambda turns each row's name into its test name. Zero, negatives, text that is not a
// number, an empty string, a file that is not JSON and a JSON value that is not an object all fall
// back to 9998 with no note; only values above 65535, stored as integer or text, add the ignored
// note.
INSTANTIATE_TEST_SUITE_P(
    Settings, CorePortTest,
    ::testing::Values(
        PortCase{"Missing", [](const fs::path&) {}, 9998},
        PortCase{"Zero", [](const fs::path& file) { storePort(file, 0); }, 9998},
        PortCase{"Negative", [](const fs::path& file) { storePort(file, -5); }, 9998},
        PortCase{"Stored", [](const fs::path& file) { storePort(file, 9000); }, 9000},
        PortCase{"Lowest", [](const fs::path& file) { storePort(file, 1); }, 1},
        PortCase{"Highest", [](const fs::path& file) { storePort(file, 65535); }, 65535},
        PortCase{"JustAbove", [](const fs::path& file) { storePort(file, 65536); }, 9998,
                 "Ignored the port 65536 in the settings"},
        PortCase{"Above", [](const fs::path& file) { storePort(file, 70000); }, 9998, ignored70000},
        PortCase{"FarAbove", [](const fs::path& file) { storePort(file, 85411); }, 9998,
                 "Ignored the port 85411 in the settings"},
        PortCase{"Text", [](const fs::path& file) { storePortText(file, "9000"); }, 9000},
        PortCase{"TextWithSpaces", [](const fs::path& file) { storePortText(file, " 9000 "); }, 9000},
        PortCase{"TextAbove", [](const fs::path& file) { storePortText(file, "70000"); }, 9998, ignored70000},
        PortCase{"TextNegative", [](const fs::path& file) { storePortText(file, "-5"); }, 9998},
        PortCase{"TextWord", [](const fs::path& file) { storePortText(file, "quibex"); }, 9998},
        PortCase{"TextEmpty", [](const fs::path& file) { storePortText(file, ""); }, 9998},
        PortCase{"GarbageFile", [](const fs::path& file) { writeFile(file, "{core-port: 9000"); }, 9998},
        PortCase{"NotAnObject", [](const fs::path& file) { writeFile(file, "[9000]"); }, 9998}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace quibex::testing
