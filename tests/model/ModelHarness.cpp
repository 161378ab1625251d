/*
 * Fixture shared by the model tests: it owns a temporary home, a simulated Mac, an io_context
 * standing in for the main loop, and builds a HelperModel on them. The test thread drives that
 * context by hand through runUntil and runFor, while blocking work goes to a background pool of
 * two threads. spawn and await run coroutines as model tasks and report their end through a shared
 * flag, and the query helpers read the model's activity log by title prefix. keepRunning holds the
 * context open until reset, which the destructor does only after the model is gone.
 */
#include "ModelHarness.hpp"

#include "app/MachineChoice.hpp"
#include "model/MainThread.hpp"
#include "support/ChildProcess.hpp"
#include "system/host/Settings.hpp"
#include "system/desktop/DesktopSession.hpp"

#include <QuibxInterceptorKit/InterceptorClient.hpp>
#include <algorithm>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quibex::testing {

ModelHarness::ModelHarness() {
    // Binds to the thread that builds the fixture, which is the thread that later runs the
    // context.
    MainThread::bindToCurrentThread();
    linkDirectory = home.path() / "bin";
    fs::create_directories(linkDirectory);
    const std::filesystem::path bundle = QUIBEX_TEST_BUNDLE_DIR;
    // The model is told where things are; the environment names none of the simulated Mac's places.
    locations = Locations::underHome(home.path());
    locations.toolRoot = SimulatedMacControl::toolRoot();
    locations.simulatedMacFolder = simulatedMac.stateFolder();
    locations.linkDirectory = linkDirectory;
    locations.bundleDir = bundle;
    // The work guard keeps the run calls from returning at once when nothing is queued; the
    // lifetime tests reset it to learn whether anything else still holds the loop.
    keepRunning.emplace(context->get_executor());
}

ModelHarness::~ModelHarness() {
    // The model goes first, so its tasks are ended before the guard keeping the loop alive is
    // released.
    model.reset();
    keepRunning.reset();
}

HelperModel::Timings ModelHarness::fastTimings() {
    HelperModel::Timings timings;
    // Short delays keep retry and poll paths inside a test's few-second limits; fields not set
    // here keep their defaults.
    timings.reconnectDelay = std::chrono::milliseconds(100);
    timings.declinedPoll = std::chrono::milliseconds(50);
    timings.simulatorPoll = std::chrono::milliseconds(100);
    timings.connectTimeout = std::chrono::seconds(2);
    return timings;
}

void ModelHarness::setCorePort(std::int64_t port) {
    Settings(locations.settingsFile).setInteger("core-port", port);
}

HelperModel& ModelHarness::createModel(bool startTasks, HelperModel::Timings timings) {
    // The pool is made by the first createModel and reused by later calls in the same test.
    if (!background)
        background.emplace(2);
    HelperModel::Options options{context->get_executor(), background->executor()};
    options.timings = timings;
    options.startTasks = startTasks;
    // A test may preset machineForModel; otherwise a simulated Mac built from locations is used.
    options.machine = machineForModel ? machineForModel
                                      : makeMachine(MachineKind::simulatedMac, locations, DesktopSession{});
    options.certificateTrust = certificateTrust;
    model = std::make_unique<HelperModel>(std::move(options));
    return *model;
}

// Runs at most one handler per 5 ms wait and checks the condition between them, so a condition
// already true returns at once without running the loop, and false comes only after the limit has
// passed.
bool ModelHarness::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        context->run_one_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ModelHarness::runFor(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    // run_one_until can return after a single handler, so it is called again until the deadline
    // and every handler due in the window runs.
    while (std::chrono::steady_clock::now() < deadline)
        context->run_one_until(deadline);
}

std::shared_ptr<bool> ModelHarness::spawn(asio::awaitable<void> operation) {
    auto done = std::make_shared<bool>(false);
    // Without a model there is no context to run in: the test records a failure and gets a flag
    // that stays false.
    if (!model) {
        ADD_FAILURE() << "an operation needs a model to run in";
        return done;
    }
    // done is set whether the task finished or threw; a throw also adds a test failure.
    model->context().runTask(std::move(operation), [done](std::exception_ptr error) {
        *done = true;
        if (error)
            ADD_FAILURE() << "a model operation threw";
    });
    return done;
}

void ModelHarness::await(asio::awaitable<void> operation, std::chrono::milliseconds limit) {
    auto done = spawn(std::move(operation));
    // A configuration or certificate starts its apply pass as a task of its own: the operation's
    // effects are in place once that pass has ended too.
    ASSERT_TRUE(runUntil([&] { return *done && !(model && model->isApplying.get()); }, limit))
        << "the operation did not end in time";
}

namespace {

bool isDeliveryMarker(const InterceptorMessage& message) {
    auto* hello = std::get_if<InterceptorMessage::Hello>(&message.value);
    // Markers are told apart from real hellos by the interceptor name alone.
    return hello != nullptr && hello->interceptor.name == "delivery marker";
}

} // namespace

void ModelHarness::createConnectedModel(const InProcessPeer& peer) {
    createModel(false);
    std::shared_ptr<InterceptorConnection> client;
    const std::uint16_t port = peer.port();
    // client is captured by reference, and await returns only once the coroutine has ended, so it
    // is set before the check below.
    auto connect = [&client, port]() -> asio::awaitable<void> {
        client = co_await InterceptorClient::connect("127.0.0.1", port, std::chrono::seconds(3));
    };
    await(connect());
    ASSERT_TRUE(client) << "no connection to the peer";
    // The connection is handed to the model directly and its state set to connected, so tests
    // start in conversation without the model's own connect loop.
    model->socket.assign(client);
    model->connection.set(HelperModel::Connection::connected(1, "2.0"));
}

void ModelHarness::waitForDelivery(const InProcessPeer& peer) {
    auto countMarkers = [&] {
        const auto received = peer.received();
        return std::count_if(received.begin(), received.end(), isDeliveryMarker);
    };
    // Counting markers already seen lets this be called repeatedly: it waits for one more than
    // before.
    const auto before = countMarkers();
    auto current = model->socket.get();
    ASSERT_TRUE(current) << "the model has no connection";
    // The marker goes on the model's own connection after whatever the model sent earlier, so its
    // arrival on that ordered stream shows the earlier messages have arrived too.
    auto sendMarker = [current]() -> asio::awaitable<void> {
        InterceptorMessage::Hello hello;
        hello.versions = {1};
        hello.interceptor = InterceptorInfo{"marker", "delivery marker", InterceptorInfo::Kind::helper, "0"};
        InterceptorMessage marker{std::move(hello)};
        auto sending = current->send(std::move(marker));
        co_await std::move(sending);
    };
    await(sendMarker());
    ASSERT_TRUE(runUntil([&] { return countMarkers() > before; })) << "the marker never arrived";
}

std::vector<InterceptorTarget> ModelHarness::lastReport(const InProcessPeer& peer) {
    waitForDelivery(peer);
    auto reports = peer.targetReports();
    EXPECT_FALSE(reports.empty()) << "no targets report";
    // After recording the failure, returns an empty list so callers can go on comparing.
    return reports.empty() ? std::vector<InterceptorTarget>{} : reports.back();
}

std::size_t ModelHarness::historyLength() {
    return machine()["history"].size();
}

std::vector<std::string> ModelHarness::titles() const {
    std::vector<std::string> list;
    for (const auto& entry : model->activity.entries())
        list.push_back(entry.title);
    return list;
}

std::size_t ModelHarness::countTitles(const std::string& prefix) const {
    std::size_t count = 0;
    for (const auto& entry : model->activity.entries())
        count += entry.title.starts_with(prefix) ? 1 : 0;
    return count;
}

// Returns the first match, so tests can compare the order of two entries.
std::optional<std::size_t> ModelHarness::indexOf(const std::string& prefix) const {
    const auto& entries = model->activity.entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].title.starts_with(prefix))
            return i;
    return std::nullopt;
}

const ActivityLog::Entry& ModelHarness::entryTitled(const std::string& prefix) const {
    for (const auto& entry : model->activity.entries())
        if (entry.title.starts_with(prefix))
            return entry;
    // Throws rather than return a reference to nothing, which ends the test that asked.
    throw std::runtime_error("no entry titled " + prefix);
}

const std::string& ModelHarness::certificatePem() {
    // Built once for the whole test program by the static initializer: openssl makes a self-signed
    // CA certificate in a throwaway folder and only the PEM text is kept; the key goes with the
    // folder.
    static const std::string pem = [] {
        TemporaryHome scratch;
        const fs::path key = scratch.path() / "ca.key";
        const fs::path certificate = scratch.path() / "ca.pem";
        ProgramResult result =
            runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        key.string(), "-out", certificate.string(), "-days", "30", "-subj",
                        "/CN=Quibex Root CA", "-addext", "basicConstraints=critical,CA:TRUE"});
        if (result.status != 0)
            throw std::runtime_error("openssl failed: " + result.error);
        return readFile(certificate);
    }();
    return pem;
}

} // namespace quibex::testing
