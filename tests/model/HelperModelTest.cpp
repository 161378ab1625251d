#include "model/HelperModel.hpp"

#include "ModelHarness.hpp"
#include "system/Shell.hpp"
#include "system/host/Settings.hpp"

#include <future>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

using State = ActivityLog::Entry::State;

class HelperModelTest : public ModelHarness {};

TEST_F(HelperModelTest, ACreatedModelHasOnlyTheStartedNoteAndIsSearching) {
    createModel(false);
    ASSERT_EQ(model->activity.entries().size(), 1u);
    const auto& first = model->activity.entries().front();
    EXPECT_EQ(first.title, "Quibex Helper started");
    EXPECT_EQ(first.state, State::note());
    EXPECT_EQ(first.detail, std::nullopt);
    EXPECT_TRUE(first.cautions.empty());
    EXPECT_EQ(model->connection.get(), HelperModel::Connection::searching());
    EXPECT_EQ(model->corePort, 9998);
    EXPECT_FALSE(model->systemProxyActive.get());
    EXPECT_FALSE(model->configuration.get());
    EXPECT_FALSE(model->certificatePath.get());
}

TEST_F(HelperModelTest, TheProxyCountsAsActiveExactlyWhenTheRestoreFileExists) {
    writeFile(locations.restoreFile, R"({"service":"Wi-Fi","url":"","enabled":false})");
    createModel(false);
    EXPECT_TRUE(model->systemProxyActive.get());
}

TEST_F(HelperModelTest, SettingSearchingWhileSearchingNotifiesNobody) {
    createModel(false);
    int notifications = 0;
    Subscription watch = model->connection.subscribe([&] { ++notifications; });
    model->connection.set(HelperModel::Connection::searching());
    EXPECT_EQ(notifications, 0);
    model->connection.set(HelperModel::Connection::declined("No"));
    model->connection.set(HelperModel::Connection::searching());
    EXPECT_EQ(notifications, 2);
}

struct PortCase {
    const char* name;
    std::function<void(const fs::path& settingsFile)> prepare;
    std::int64_t expected;
    // The note after "Quibex Helper started" that says the stored value was ignored, if any.
    std::optional<std::string> ignoredNote = std::nullopt;
};

void storePort(const fs::path& settingsFile, std::int64_t port) {
    Settings(settingsFile).setInteger("core-port", port);
}

void storePortText(const fs::path& settingsFile, const char* text) {
    Settings(settingsFile).setText("core-port", text);
}

class CorePortTest : public ModelHarness, public ::testing::WithParamInterface<PortCase> {};

TEST_P(CorePortTest, ReadsThePortOnceWithTheDefaultForAnythingUnusable) {
    GetParam().prepare(locations.settingsFile);
    createModel(false);
    EXPECT_EQ(model->corePort, GetParam().expected);

    std::vector<std::string> expectedTitles{"Quibex Helper started"};
    if (GetParam().ignoredNote)
        expectedTitles.push_back(*GetParam().ignoredNote);
    EXPECT_EQ(titles(), expectedTitles);
    if (GetParam().ignoredNote) {
        const auto& note = model->activity.entries().back();
        EXPECT_EQ(note.state, State::note());
        EXPECT_EQ(note.detail, "Ports go up to 65535, so the helper looks for Quibex on port 9998.");
    }
}

const std::string ignored70000 = "Ignored the port 70000 in the settings";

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

TEST_F(HelperModelTest, TheInterceptorIDIsMadeOnceInUpperCaseUUIDFormStoredAndReused) {
    createModel(false);
    const std::string id = model->pairing().interceptorID();
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << id;
    EXPECT_EQ(Settings(locations.settingsFile).text("interceptorID"), id);
    EXPECT_EQ(model->pairing().interceptorID(), id);

    // A later run of the same installation.
    model.reset();
    createModel(false);
    EXPECT_EQ(model->pairing().interceptorID(), id);
}

TEST_F(HelperModelTest, AStoredInterceptorIDIsUsedAsItIs) {
    Settings(locations.settingsFile).setText("interceptorID", "installation-7");
    createModel(false);
    EXPECT_EQ(model->pairing().interceptorID(), "installation-7");
}

TEST_F(HelperModelTest, OnlyTheTokenStoredUnderTheCurrentPortsKeyIsUsed) {
    Settings settings(locations.settingsFile);
    settings.setText("pairingToken.9000", "for-another-port");
    createModel(false);
    EXPECT_EQ(model->pairing().pairingToken(), std::nullopt);
    settings.setText("pairingToken.9998", "ours");
    EXPECT_EQ(model->pairing().pairingToken(), "ours") << "the token is read anew each time";
}

TEST_F(HelperModelTest, ALoggedActionCollectsItsCommandLinesInOrderAndEndsDone) {
    createModel(false);
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i)
        lines.push_back("/usr/sbin/networksetup -step " + std::to_string(i));
    std::thread::id workThread;
    bool succeeded = false;
    const std::vector<Caution> cautions{Caution::macSetting};

    await([&]() -> asio::awaitable<void> {
        LoggedAction action{"Doing forty things", "Detail", cautions, [&] {
                                workThread = std::this_thread::get_id();
                                for (const auto& line : lines)
                                    Shell::report(line);
                            }};
        succeeded = co_await model->context().runLogged(std::move(action));
    }());

    EXPECT_TRUE(succeeded);
    const auto& entry = entryTitled("Doing forty things");
    EXPECT_EQ(entry.commands, lines);
    EXPECT_EQ(entry.state, State::done());
    EXPECT_EQ(entry.detail, "Detail");
    EXPECT_EQ(entry.cautions, std::vector<Caution>{Caution::macSetting});
    EXPECT_NE(workThread, std::this_thread::get_id()) << "blocking work stays off the main thread";
    EXPECT_EQ(model->lastError.get(), std::nullopt);
}

TEST_F(HelperModelTest, ALoggedActionIsRunningWhileItsWorkRuns) {
    createModel(false);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The closure outlives the coroutine, which reads its captures.
    auto operation = [&]() -> asio::awaitable<void> {
        LoggedAction action{"Waiting", std::nullopt, {}, [released] { released.wait(); }};
        co_await model->context().runLogged(std::move(action));
    };
    auto done = spawn(operation());
    ASSERT_TRUE(runUntil([&] { return countTitles("Waiting") == 1; }));
    EXPECT_EQ(entryTitled("Waiting").state, State::running());
    EXPECT_TRUE(model->activity.isWorking());
    release.set_value();
    ASSERT_TRUE(runUntil([&] { return *done; }));
    EXPECT_EQ(entryTitled("Waiting").state, State::done());
}

TEST_F(HelperModelTest, AFailedActionKeepsItsCommandsStatesTheErrorAndSetsLastErrorUntilTheNextPass) {
    createModel(false);
    const Shell::Failure failure("/usr/sbin/networksetup -setautoproxystate Wi-Fi on", 14,
                                 "** Error: Command requires admin privileges.");
    bool succeeded = true;
    await([&]() -> asio::awaitable<void> {
        LoggedAction action{"Pointing somewhere", std::nullopt, {}, [&] {
                                Shell::report("/usr/sbin/networksetup -setautoproxystate Wi-Fi on");
                                throw failure;
                            }};
        succeeded = co_await model->context().runLogged(std::move(action));
    }());

    EXPECT_FALSE(succeeded);
    const auto& entry = entryTitled("Pointing somewhere");
    EXPECT_EQ(entry.state, State::failed(failure.what()));
    EXPECT_EQ(entry.commands, std::vector<std::string>{"/usr/sbin/networksetup -setautoproxystate Wi-Fi on"});
    EXPECT_EQ(model->lastError.get(), "Pointing somewhere failed. The activity log has the details.");

    // A later success leaves it; only an apply pass clears it.
    await([&]() -> asio::awaitable<void> {
        LoggedAction action{"Fine", std::nullopt, {}, [] {}};
        co_await model->context().runLogged(std::move(action));
    }());
    EXPECT_EQ(model->lastError.get(), "Pointing somewhere failed. The activity log has the details.");
    await(model->routing().requestApply());
    EXPECT_EQ(model->lastError.get(), std::nullopt);
}

TEST_F(HelperModelTest, AnErrorThatIsNoStandardExceptionStillEndsTheEntry) {
    createModel(false);
    await([&]() -> asio::awaitable<void> {
        LoggedAction action{"Odd", std::nullopt, {}, [] { throw 42; }};
        co_await model->context().runLogged(std::move(action));
    }());
    EXPECT_EQ(entryTitled("Odd").state.kind, State::Kind::failed);
    EXPECT_FALSE(entryTitled("Odd").state.message.empty());
    EXPECT_EQ(model->lastError.get(), "Odd failed. The activity log has the details.");
}

} // namespace
} // namespace quibex::testing
