// quibex-capture: runs one program with all of its TCP traffic sent through Quibex's proxy, whether the
// program reads proxy settings or not. The quibex command starts it for `quibex --all-traffic`.
//
// This process stays in the user's network namespace; its child makes the capture (CaptureInside),
// sends back the sockets it made there, starts the program as its own child and stays beside it to
// make sockets inside on request (NamespaceAgent). Out here the DNS responder, the connection
// forwarder and the loopback mirror serve those sockets, until the program ends; then this process
// ends as the program did.

#include "CaptureInside.hpp"
#include "CaptureRefused.hpp"
#include "ConnectionForwarder.hpp"
#include "DescriptorPassing.hpp"
#include "DnsResponder.hpp"
#include "LoopbackMirror.hpp"
#include "NamespaceAgent.hpp"
#include "ProxyAddress.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quibex;
using namespace quibex::capture;

constexpr int refusedStatus = 125;
std::atomic<pid_t> programId{0};

[[noreturn]] void endAs(int status) {
    std::fflush(nullptr);
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, WTERMSIG(status));
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(WTERMSIG(status));
        ::_exit(128 + WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : refusedStatus);
}

// A signal sent to this process goes on to the program; one the terminal sends its whole process group
// (Ctrl-C, Ctrl-\) reaches the program by itself.
void passOn(int number, siginfo_t* information, void*) {
    if (information->si_code > 0)
        return;
    if (const pid_t program = programId.load(); program > 0) {
        ::kill(program, number);
        return;
    }
    // Before the program has started, the signal ends the capture (and with it the child making it).
    ::signal(number, SIG_DFL);
    ::raise(number);
}

void passSignalsOn() {
    struct sigaction action {};
    action.sa_sigaction = passOn;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
        ::sigaction(number, &action, nullptr);
}

// In the child: the capture, then the program. Never returns.
[[noreturn]] void runInside(int control, char** program) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    CaptureSockets sockets;
    try {
        sockets = makeCaptureInside();
    } catch (const CaptureRefused& refusal) {
        std::fprintf(stderr, "quibex: --all-traffic can't run %s: %s.\n", program[0], refusal.what());
        ::_exit(refusedStatus);
    }
    for (const int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        std::signal(number, SIG_IGN);
    const pid_t agent = ::getpid();
    const pid_t started = ::fork();
    if (started == 0) {
        // A program whose capture is gone (killed outright) has no network left; it ends too.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != agent)
            ::_exit(refusedStatus);
        for (const int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE})
            std::signal(number, SIG_DFL);
        ::execvp(program[0], program);
        const int error = errno;
        std::fprintf(stderr, "quibex: %s: %s\n", program[0], std::strerror(error));
        ::_exit(error == ENOENT ? 127 : 126);
    }
    if (started < 0) {
        std::fprintf(stderr, "quibex: couldn't start %s: %s\n", program[0], std::strerror(errno));
        ::_exit(refusedStatus);
    }
    std::vector<int> served{sockets.connections.get(), sockets.queries.get()};
    if (sockets.connections6 && sockets.queries6)
        served.insert(served.end(), {sockets.connections6.get(), sockets.queries6.get()});
    sendWithDescriptors(control, std::to_string(started) + " " + std::to_string(sockets.port), served);
    sockets = CaptureSockets();
    endAs(serveInsideSockets(control, started));
}

int usage() {
    std::fputs("Usage: quibex-capture --proxy ADDRESS -- PROGRAM [ARGUMENTS…]\n"
               "Runs PROGRAM with all of its TCP connections sent through the proxy at ADDRESS; "
               "quibex --all-traffic starts it.\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<ProxyAddress> proxyAddress;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string word = argv[first];
        if (word == "--proxy" && first + 1 < argc) {
            proxyAddress = parseProxyAddress(argv[++first]);
            if (!proxyAddress) {
                std::fprintf(stderr, "quibex: %s is not a proxy address\n", argv[first]);
                return 2;
            }
        } else if (word == "--") {
            ++first;
            break;
        } else {
            return usage();
        }
    }
    if (!proxyAddress || first >= argc)
        return usage();
    const auto proxy = resolveEndpoint(proxyAddress->host, proxyAddress->port);
    if (!proxy) {
        std::fprintf(stderr, "quibex: Quibex's proxy address %s can't be found\n",
                     proxyAddress->host.c_str());
        return refusedStatus;
    }

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        std::perror("quibex: socketpair");
        return refusedStatus;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const pid_t inside = ::fork();
    if (inside < 0) {
        std::perror("quibex: fork");
        return refusedStatus;
    }
    if (inside == 0) {
        ::close(ends[0]);
        runInside(ends[1], argv + first);
    }
    ::close(ends[1]);
    passSignalsOn();

    auto ready = receiveWithDescriptors(ends[0]);
    if (ready.descriptors.size() != 2 && ready.descriptors.size() != 4) {
        int status = 0;
        ::waitpid(inside, &status, 0);
        endAs(status); // the child said why
    }
    pid_t program = 0;
    unsigned port = 0;
    std::sscanf(ready.text.c_str(), "%d %u", &program, &port);
    programId = program;

    static SyntheticNames names;
    static InsideSockets insideSockets(ends[0]);
    const std::uint16_t ownPort = static_cast<std::uint16_t>(port);
    static LoopbackMirror mirror(inside, insideSockets, {ownPort, 53});
    const char* exceptions = std::getenv("NO_PROXY");
    if (!exceptions)
        exceptions = std::getenv("no_proxy");
    static ConnectionForwarder forwarder(names, mirror, ProxyExceptions(exceptions ? exceptions : ""), *proxy,
                                         ownPort);
    static std::vector<FileDescriptor> served = std::move(ready.descriptors);
    std::thread([] { forwarder.serve(served[0].get()); }).detach();
    std::thread([] { answerQueries(served[1].get(), names); }).detach();
    if (served.size() == 4) {
        std::thread([] { forwarder.serve(served[2].get()); }).detach();
        std::thread([] { answerQueries(served[3].get(), names); }).detach();
    }
    std::thread([] { mirror.follow(); }).detach();

    int status = 0;
    while (::waitpid(inside, &status, 0) < 0 && errno == EINTR) {
    }
    endAs(status);
}
