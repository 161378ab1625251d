// The simulated Quibex app: a demo and test peer for Quibex Helper. See LaunchOptions::usage().

#include "Command.hpp"
#include "CommandReader.hpp"
#include "CommandSequence.hpp"
#include "Console.hpp"
#include "LaunchOptions.hpp"
#include "ProxyServer.hpp"
#include "RootCertificate.hpp"
#include "SimulatedQuibex.hpp"
#include "StateFolder.hpp"

#include <QuibxInterceptorKit/EventLoopGroup.hpp>
#include <asio.hpp>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <unistd.h>

using namespace quibex;

namespace {

// The program ends once: the first request shuts the app down on its strand, then releases main.
class Ending : public std::enable_shared_from_this<Ending> {
public:
    explicit Ending(std::shared_ptr<SimulatedQuibex> quibex) : m_quibex(std::move(quibex)) {}

    // exchange returns the earlier value, so only the first call from any thread goes on, and
    // later statuses are dropped. Shutdown runs on the app's strand, and its completion fulfils
    // the promise with that first status even if it threw.
    void request(int status) {
        if (m_requested.exchange(true)) {
            return;
        }
        asio::co_spawn(
            m_quibex->strand(), [quibex = m_quibex]() { return quibex->shutdown(); },
            [self = shared_from_this(), status](std::exception_ptr) { self->m_status.set_value(status); });
    }

    // Blocks the caller until the shutdown requested first has finished; get_future may be called
    // only once, so this may be called only once.
    int wait() { return m_status.get_future().get(); }

private:
    std::shared_ptr<SimulatedQuibex> m_quibex;
    std::atomic<bool> m_requested = false;
    std::promise<int> m_status;
};

// Copies only HOME and XDG_DATA_HOME, the two variables defaultPath consults; variables that are
// not set are left out of the map.
std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> values;
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
        if (const char* value = std::getenv(name)) {
            values[name] = value;
        }
    }
    return values;
}

// The script's lines, checked whole before anything runs so that a typo cannot stop a demo halfway.
std::vector<std::string> readScript(const std::filesystem::path& file, Console& console) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("Cannot read the script " + file.string());
    }
    std::vector<std::string> lines;
    bool valid = true;
    for (std::string line; std::getline(in, line);) {
        try {
            Command::parse(line);
        } catch (const Command::Invalid& error) {
            // Lines are pushed after they are checked, so lines.size() + 1 is the current line
            // number; an error on the third line prints "file:3: ...". Checking continues so that
            // every bad line is reported.
            console.error(file.string() + ":" + std::to_string(lines.size() + 1) + ": " + error.what());
            valid = false;
        }
        lines.push_back(std::move(line));
    }
    if (!valid) {
        throw std::runtime_error("The script has errors; nothing was run.");
    }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    // Like the kit's event loop, the console lives for the life of the process: connections winding
    // down on the loop may still print while main returns.
    Console& console = *new Console(std::cout, std::cerr);
    // With SIGPIPE ignored, writing to a socket the peer closed returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    LaunchOptions options;
    try {
        options = LaunchOptions::parse(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const LaunchOptions::Invalid& error) {
        console.error(error.what());
        console.error(LaunchOptions::usage());
        // Exits with 2 for option and setup problems and with 1 when listening fails.
        return 2;
    }
    if (options.help) {
        console.line(LaunchOptions::usage());
        return 0;
    }

    const StateFolder folder(options.stateFolder.value_or(StateFolder::defaultPath(environment())));
    std::optional<std::vector<std::string>> script;
    RootCertificate certificate;
    try {
        if (options.script) {
            // The script is checked before the certificate is loaded or created, so a bad script
            // exits without touching the state folder.
            script = readScript(*options.script, console);
        }
        certificate = RootCertificate::loadOrCreate(folder);
    } catch (const std::exception& error) {
        console.error(error.what());
        return 2;
    }

    SimulatedQuibex::Settings settings;
    settings.autoAllow = options.autoAllow;
    if (options.pacURL) {
        settings.pacURL = *options.pacURL;
    }
    // The PAC file and the proxy stand behind the announced addresses.
    std::shared_ptr<ProxyServer> proxy;
    std::string proxyProblem; // said after the first line, which names the port
    const std::uint16_t proxyPort =
        options.proxyPort.value_or(static_cast<std::uint16_t>(settings.proxyPort));
    try {
        proxy = ProxyServer::start(EventLoopGroup::shared().executor(), proxyPort, "/proxy.pac", console);
        // Only with an explicit proxy port are the announced port and PAC URL taken from the bound
        // port (port 0 becomes the actual free port). An explicit PAC URL is kept.
        if (options.proxyPort) {
            settings.proxyPort = proxy->port();
            if (!options.pacURL)
                settings.pacURL = "http://127.0.0.1:" + std::to_string(proxy->port()) + "/proxy.pac";
        }
        // The callback holds the proxy pointer, so the proxy lives as long as the settings copy
        // that holds the callback.
        settings.routedHostsChanged = [proxy](const std::vector<std::string>& hosts) {
            proxy->setRoutedHosts(hosts);
        };
    } catch (const std::exception& error) {
        // A proxy failure does not stop the app; the message is held so it is printed after the
        // listening line.
        proxyProblem = "The PAC file and the proxy are not served on 127.0.0.1:" + std::to_string(proxyPort) +
                       ": " + error.what();
    }
    auto quibex = SimulatedQuibex::create(settings, folder, certificate.pem, console,
                                          asio::make_strand(EventLoopGroup::shared().executor()));

    std::uint16_t port = 0;
    try {
        // use_future makes get() block main until listen has run on the strand, and rethrows a
        // bind failure here.
        port = asio::co_spawn(quibex->strand(), quibex->listen(options.port), asio::use_future).get();
    } catch (const std::exception& error) {
        console.error("Cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + error.what());
        return 1;
    }
    // Tests and scripts read the port from this first line.
    console.line("Listening on 127.0.0.1:" + std::to_string(port));
    if (!proxyProblem.empty()) {
        console.error(proxyProblem);
    } else if (proxy) {
        console.line("Serving the PAC file at http://127.0.0.1:" + std::to_string(proxy->port()) +
                     "/proxy.pac and the proxy at 127.0.0.1:" + std::to_string(proxy->port()));
    }
    console.line("Root certificate \u201CQuibex Root CA\u201D " +
                 std::string(certificate.created ? "created" : "kept") + " in " +
                 (folder.path() / RootCertificate::certificateFile).string());

    auto ending = std::make_shared<Ending>(quibex);
    auto signals = std::make_shared<asio::signal_set>(quibex->strand(), SIGINT, SIGTERM);
    // The wait is armed once, so only the first SIGINT or SIGTERM is handled; a wait that ends
    // with an error requests nothing.
    signals->async_wait([ending, signals](std::error_code error, int) {
        if (!error) {
            ending->request(0);
        }
    });

    // Builds a sequence's completion handler. A returned status ends the program with that status;
    // otherwise the program ends with 0 only when endsProgram is true. A script ends the program
    // unless stay was given, and the terminal ends it only when there is no script.
    auto finished = [ending](bool endsProgram) {
        return [ending, endsProgram](std::exception_ptr, std::optional<int> status) {
            if (status) {
                ending->request(*status);
            } else if (endsProgram) {
                ending->request(0);
            }
        };
    };

    if (script) {
        auto lines = std::make_shared<std::vector<std::string>>(std::move(*script));
        // Lines and position are shared so that copies of the NextLine callable step through one
        // list; after the last line each call returns no value.
        auto position = std::make_shared<std::size_t>(0);
        CommandSequence::NextLine next = [lines, position]() -> asio::awaitable<std::optional<std::string>> {
            if (*position >= lines->size()) {
                co_return std::nullopt;
            }
            co_return (*lines)[(*position)++];
        };
        asio::co_spawn(
            quibex->strand(),
            CommandSequence::run(*quibex, console, CommandSequence::Source::script, std::move(next)),
            finished(!options.stay));
    }

    if (::isatty(STDIN_FILENO) && !script) {
        console.line("Type help for the commands.");
    }
    // The terminal is read even while a script runs, so typed commands run alongside it on the
    // same strand.
    CommandReader reader(std::cin);
    CommandSequence::NextLine next = [lines = reader.lines()]() { return lines->pop(); };
    // Without a script the terminal is the script: its end ends the program.
    asio::co_spawn(quibex->strand(),
                   CommandSequence::run(*quibex, console, CommandSequence::Source::terminal, std::move(next)),
                   finished(!script));

    // Main only waits here; all other work runs on the kit's event loop.
    const int status = ending->wait();
    console.line("Quibex (simulated) stopped.");
    return status;
}
