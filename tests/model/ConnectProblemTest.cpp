/*
 * Checks how the helper model explains why it cannot reach Quibex on its port: nothing listening,
 * another program answering over HTTP, a listener that never answers, or another user's WebSocket
 * peer. Each kind of listener is a small local process or socket started before the model; the
 * fixture then sets the port, starts the model's pairing loop with a 600 ms upgrade timeout,
 * counts changes of connectProblem, and polls until the reason becomes the expected one. Tests
 * then check that repeated attempts add no further notes or changes, and that the activity log
 * records each change of reason exactly once, in order.
 */
#include "model/ConnectProblem.hpp"

#include "ModelHarness.hpp"
#include "support/ChildProcess.hpp"
#include "harness/PythonPeer.hpp"

#include <asio/ip/tcp.hpp>
#include <unistd.h>

namespace quibex::testing {
namespace {

using Kind = ConnectProblem::Kind;
using asio::ip::tcp;

const std::string lookingFor = "Looking for Quibex on this Mac (port ";

// A port nobody listens on at the moment.
std::uint16_t freePort() {
    // Binding port 0 lets the system pick a port; the acceptor closes on return, so the port is
    // free again when the caller uses it.
    asio::io_context scratch;
    tcp::acceptor acceptor(scratch, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& line, const std::string& prefix) {
    return line.rfind(prefix, 0) == 0;
}

// Python's own HTTP file server on the port: it answers the upgrade request with 404.
class HttpServer {
public:
    // -I runs Python isolated from the user's environment and -u unbuffers its output so the
    // "Serving HTTP" line arrives promptly; without that line within 20 seconds the constructor
    // throws with the server's standard error.
    HttpServer(std::uint16_t port, const std::filesystem::path& folder)
        : m_process({"/usr/bin/python3", "-I", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                     "--directory", folder.string(), std::to_string(port)}) {
        if (!m_process.waitForLine([](const std::string& line) { return startsWith(line, "Serving HTTP"); },
                                   std::chrono::seconds(20)))
            throw std::runtime_error("the HTTP server did not start: " + m_process.errorText());
    }
    // Each request is one line of its log on standard error.
    std::size_t requests() const {
        // Counts the request lines for /quibex/interceptors in the log; each search restarts one
        // character past the previous hit.
        const std::string log = m_process.errorText();
        std::size_t count = 0;
        for (std::size_t at = log.find("GET /quibex/interceptors"); at != std::string::npos;
             at = log.find("GET /quibex/interceptors", at + 1))
            ++count;
        return count;
    }

private:
    ChildProcess m_process;
};

// A socket that listens and is never accepted from: the kernel completes the TCP handshake and
// takes the upgrade request, and nobody ever answers it.
class SilentListener {
public:
    // Constructing the acceptor binds and listens at once; no accept is ever started and m_context
    // is never run, and m_context is declared first so it exists before the acceptor uses it.
    explicit SilentListener(std::uint16_t port)
        : m_acceptor(m_context, {asio::ip::make_address("127.0.0.1"), port}) {}

private:
    asio::io_context m_context;
    tcp::acceptor m_acceptor;
};

// The independent Python peer, run as the user "nobody": a real WebSocket endpoint of another user.
// Only root can start it; the script goes in as an argument so that user needs no access to it.
class OtherUsersPeer {
public:
    // setpriv switches user and group to 65534 and drops supplementary groups before Python
    // starts; the script's text is passed with -c and the constructor waits up to 20 seconds for
    // its "listening " line.
    explicit OtherUsersPeer(std::uint16_t port)
        : m_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                     "/usr/bin/python3", "-I", "-c",
                     readFile(std::string(QUIBEX_TEST_SOURCE_DIR) + "/tests/e2e/peers/quibex_peer.py"),
                     "--port", std::to_string(port)}) {
        if (!m_process.waitForLine([](const std::string& line) { return startsWith(line, "listening "); },
                                   std::chrono::seconds(20)))
            throw std::runtime_error("the other user's peer did not start: " + m_process.errorText());
    }
    // One "open " line on the peer's standard output per connection it accepted.
    std::size_t connections() const {
        std::size_t count = 0;
        for (const auto& line : m_process.outputLines())
            count += startsWith(line, "open ") ? 1 : 0;
        return count;
    }
    // Any "message " line means the peer received something from the model.
    bool heardAnything() const {
        for (const auto& line : m_process.outputLines())
            if (startsWith(line, "message "))
                return true;
        return false;
    }

private:
    ChildProcess m_process;
};

class ConnectProblemTest : public ModelHarness {
protected:
    // Used as the model's upgrade timeout, and the silent-listener cases wait in multiples of it.
    static constexpr auto answerLimit = std::chrono::milliseconds(600);

    // Starts from fastTimings and shortens only the upgrade timeout.
    static HelperModel::Timings timings() {
        HelperModel::Timings shortened = fastTimings();
        shortened.upgradeTimeout = answerLimit;
        return shortened;
    }

    // The port is set before the model is created, and the subscription is taken before the
    // pairing loop starts, so the first change of reason is counted.
    void startModel(std::uint16_t port) {
        setCorePort(port);
        createModel(false, timings());
        watch = model->connectProblem.subscribe([this] { ++changes; });
        loop = spawn(model->pairing().run());
    }

    // Polls for up to 20 seconds; passing std::nullopt waits for the reason to be cleared.
    bool problemBecomes(std::optional<ConnectProblem> expected) {
        return runUntil([&] { return model->connectProblem.get() == expected; }, std::chrono::seconds(20));
    }

    std::string text(Kind kind, std::optional<int> status = std::nullopt) const {
        return ConnectProblem{kind, status}.text(model->corePort);
    }

    std::shared_ptr<bool> loop;
    Subscription watch;
    int changes = 0;
};

TEST_F(ConnectProblemTest, ReasonsReadAsPlainSentencesNamingThePort) {
    createModel(false);
    // The sentences name 9998, the corePort of a model created without setCorePort; the HTTP
    // status appears in parentheses only when the problem carries one.
    const std::pair<ConnectProblem, const char*> cases[] = {
        {{Kind::nothingListening, std::nullopt}, "Nothing is listening on port 9998."},
        {{Kind::anotherProgram, 404},
         "Another program answers on port 9998 (HTTP 404) \u2014 is Quibex set to another port?"},
        {{Kind::anotherProgram, std::nullopt},
         "Another program answers on port 9998 \u2014 is Quibex set to another port?"},
        {{Kind::noAnswer, std::nullopt}, "A program on port 9998 didn't answer in time."},
        {{Kind::anotherUser, std::nullopt}, "Something of another user is listening on port 9998."},
    };
    for (const auto& [problem, sentence] : cases)
        EXPECT_EQ(problem.text(model->corePort), sentence);
}

// What listens on the port, and what the helper should make of it.
struct ListenerCase {
    const char* name;
    ConnectProblem expected;
};

class ListenerTest : public ConnectProblemTest, public ::testing::WithParamInterface<ListenerCase> {};

TEST_P(ListenerTest, EachListenerGivesItsReasonAndOneNoteHoweverOftenItIsTried) {
    const Kind kind = GetParam().expected.kind;
    if (kind == Kind::anotherUser && ::geteuid() != 0)
        GTEST_SKIP() << "only root can listen as another user";
    const std::uint16_t port = freePort();
    std::optional<HttpServer> http;
    std::optional<SilentListener> silent;
    std::optional<OtherUsersPeer> otherUser;
    // Stays empty for the nothing-listening and silent cases, which have no way to count attempts
    // and instead just run for a while.
    std::function<std::size_t()> attempts;
    switch (kind) {
    case Kind::nothingListening:
        break;
    case Kind::anotherProgram:
        http.emplace(port, home.path());
        attempts = [&] { return http->requests(); };
        break;
    case Kind::noAnswer:
        silent.emplace(port);
        break;
    case Kind::anotherUser:
        otherUser.emplace(port);
        attempts = [&] { return otherUser->connections(); };
        break;
    }

    startModel(port);
    ASSERT_TRUE(problemBecomes(GetParam().expected)) << GetParam().name;
    // Several more attempts with the same outcome.
    if (attempts)
        EXPECT_TRUE(runUntil([&] { return attempts() >= 4; }, std::chrono::seconds(20)));
    else
        runFor(kind == Kind::noAnswer ? 3 * answerLimit : std::chrono::milliseconds(600));

    EXPECT_EQ(model->connectProblem.get(), GetParam().expected);
    // At least four attempts yet one change: repeating the same reason neither notifies again nor
    // adds an entry.
    EXPECT_EQ(changes, 1);
    const std::string sentence = GetParam().expected.text(port);
    // Only the start note, the searching note and one note for the reason.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Quibex Helper started",
                                                  lookingFor + std::to_string(port) + ")", sentence}));
    EXPECT_EQ(entryTitled(sentence).state, ActivityLog::Entry::State::note());
    EXPECT_EQ(entryTitled(sentence).detail, GetParam().expected.detail());
    // A connect problem keeps the model searching and is not reported as lastError.
    EXPECT_EQ(model->connection.get(), HelperModel::Connection::searching());
    EXPECT_EQ(model->lastError.get(), std::nullopt);
    if (otherUser) {
        EXPECT_FALSE(otherUser->heardAnything()) << "another user's program got a hello";
    }
}

// The last argument names each instance after its case, as in
// Listeners/ListenerTest.EachListener.../httpServer.
INSTANTIATE_TEST_SUITE_P(Listeners, ListenerTest,
                         ::testing::Values(ListenerCase{"nothing", {Kind::nothingListening, std::nullopt}},
                                           ListenerCase{"httpServer", {Kind::anotherProgram, 404}},
                                           ListenerCase{"silentListener", {Kind::noAnswer, std::nullopt}},
                                           ListenerCase{"anotherUsersPeer",
                                                        {Kind::anotherUser, std::nullopt}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ConnectProblemTest, TheLogNotesEachChangeOfReasonAndAFoundQuibexClearsIt) {
    const std::uint16_t port = freePort();
    startModel(port);
    const ConnectProblem nothing{Kind::nothingListening, std::nullopt};
    const ConnectProblem http404{Kind::anotherProgram, 404};
    const ConnectProblem noAnswer{Kind::noAnswer, std::nullopt};

    ASSERT_TRUE(problemBecomes(nothing));
    // More attempts against an empty port, which should add nothing.
    runFor(std::chrono::milliseconds(300));
    {
        // Scoped so the server stops at the closing brace, freeing the port and bringing the
        // reason back to nothing listening.
        HttpServer http(port, home.path());
        ASSERT_TRUE(problemBecomes(http404));
        ASSERT_TRUE(runUntil([&] { return http.requests() >= 3; }));
    }
    ASSERT_TRUE(problemBecomes(nothing));
    {
        SilentListener silent(port);
        ASSERT_TRUE(problemBecomes(noAnswer));
        // Several upgrade timeouts pass with the silent listener still there, without a new note.
        runFor(2 * answerLimit);
    }
    ASSERT_TRUE(problemBecomes(nothing));
    {
        // Quibex at last: the reason goes, and no note says so (the conversation speaks for itself).
        PythonPeer peer({"--port", std::to_string(port)});
        // Reaching the peer clears the reason without adding a title.
        ASSERT_TRUE(problemBecomes(std::nullopt));
        ASSERT_TRUE(runUntil([&] { return peer.firstMessage("hello", 1).has_value(); }));
        peer.command("close");
        ASSERT_TRUE(runUntil([&] { return peer.closed(1); }));
        // The model dials again, finds the peer still there, and has still nothing to explain.
        ASSERT_TRUE(runUntil([&] { return peer.opened(2); }));
        EXPECT_EQ(model->connectProblem.get(), std::nullopt);
    }
    ASSERT_TRUE(problemBecomes(nothing));
    runFor(std::chrono::milliseconds(300));

    const std::string portText = std::to_string(port);
    // The last two titles are both nothing listening: one before the peer appeared and one after
    // it went, with no title for finding Quibex between them.
    EXPECT_EQ(titles(),
              (std::vector<std::string>{"Quibex Helper started", lookingFor + portText + ")",
                                        nothing.text(port), http404.text(port), nothing.text(port),
                                        noAnswer.text(port), nothing.text(port), nothing.text(port)}));
    // Seven changes, counting the clear when Quibex was found.
    EXPECT_EQ(changes, 7) << "nothing, 404, nothing, no answer, nothing, found, nothing";
}

} // namespace
} // namespace quibex::testing
