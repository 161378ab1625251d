// Where the model changes things comes from its machine's Locations, settled once when the machine was
// made: an environment that says otherwise afterwards (as it may while threads run) changes nothing.

#include "InProcessPeer.hpp"
#include "ModelHarness.hpp"
#include "model/HelperModel.hpp"

namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

using State = ActivityLog::Entry::State;

const std::string pac = "http://127.0.0.1:8888/a.pac";

class LocationsFromOptionsTest : public ModelHarness {
protected:
    // Every variable a location could be read from points into a decoy folder, before any thread runs.
    LocationsFromOptionsTest() {
        decoy = home.path() / "decoy";
        home.setEnvironment("HOME", decoy.string());
        home.setEnvironment("XDG_DATA_HOME", (decoy / "data").string());
        home.setEnvironment("XDG_CONFIG_HOME", (decoy / "config").string());
        home.setEnvironment("QUIBEX_HELPER_TOOL_ROOT", (decoy / "tools").string());
        home.setEnvironment("QUIBEX_SIMULATED_MAC", (decoy / "mac").string());
        home.setEnvironment("QUIBEX_HELPER_LINK_DIR", (decoy / "bin").string());
        home.setEnvironment("QUIBEX_HELPER_BUNDLE", (decoy / "Quibex Helper.app").string());
    }
    void SetUp() override { createConnectedModel(peer); }

    fs::path decoy;
    InProcessPeer peer;
};

TEST_F(LocationsFromOptionsTest, EveryChangeGoesWhereTheOptionsSayWhateverTheEnvironmentSays) {
    await(model->pairing().handle(InterceptorMessage::Certificate{certificatePem()}));
    await(model->pairing().handle(InterceptorMessage::Configuration{
        InterceptorConfiguration{true, "127.0.0.1", 8888, pac, {"api.example.test"}}}));
    EXPECT_EQ(entryTitled("Pointing this Mac's proxy at Quibex for ").state, State::done());
    // The simulated Mac of the options, run from the options' tool root.
    EXPECT_EQ(service()["autoProxyURL"], pac);
    EXPECT_EQ(service()["autoProxyEnabled"], true);
    EXPECT_TRUE(fs::exists(locations.restoreFile));
    EXPECT_TRUE(fs::exists(locations.changeLockFile));
    EXPECT_TRUE(fs::exists(locations.autostartEntry));
    EXPECT_EQ(readFile(locations.certificateFile), certificatePem());
    model->pairing().interceptorID();
    EXPECT_TRUE(fs::exists(locations.settingsFile)) << "the interceptor's ID is stored in the settings";

    await(model->tool().install());
    EXPECT_EQ(entryTitled("Installing the quibex command in " + locations.linkDirectory.string()).state,
              State::done());
    EXPECT_EQ(fs::read_symlink(locations.linkDirectory / "quibex"),
              locations.bundleDir / "Contents" / "Resources" / "quibex");

    model->restoreOnQuit();
    EXPECT_EQ(service()["autoProxyEnabled"], false);
    EXPECT_FALSE(fs::exists(locations.restoreFile));
    EXPECT_FALSE(fs::exists(locations.autostartEntry));
    EXPECT_FALSE(fs::exists(decoy)) << "nothing went where the environment points";
}

} // namespace
} // namespace quibex::testing
