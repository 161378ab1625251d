#pragma once
// What the model is made with: its executors, its timers, where it looks for Quibex, and the machine it
// changes.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace quibex {

class CertificateTrust;
class Machine;

// The timers; tests shorten them, the product keeps these values.
struct ModelTimings {
    std::chrono::steady_clock::duration reconnectDelay = std::chrono::seconds(2);
    std::chrono::steady_clock::duration declinedPoll = std::chrono::seconds(1);
    std::chrono::steady_clock::duration simulatorPoll = std::chrono::seconds(3);
    std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(3);
    // How long the upgrade answer may take once TCP is connected: generous, so a slow Quibex is
    // still reached, and bounded, so a silent listener can't hold the loop.
    std::chrono::steady_clock::duration upgradeTimeout = std::chrono::seconds(10);
    // How long quitting waits for a change of the proxy setting in progress before ending its
    // commands (an administrator prompt waiting for its user, a hung tool); the restore follows.
    std::chrono::milliseconds quitWait = std::chrono::seconds(5);
    // How long each command of the restore at quit may take: a hanging desktop tool (a full disk,
    // a silent session bus) must not hold the quit; the record then stays for the next start.
    std::chrono::milliseconds quitCommandLimit = std::chrono::seconds(2);
};

struct ModelOptions {
    asio::any_io_executor mainExecutor;
    asio::any_io_executor backgroundExecutor;
    ModelTimings timings{};
    std::string host = "127.0.0.1";
    // Tests may create the model without its two long-running tasks and drive the parts themselves.
    bool startTasks = true;
    // The machine it changes, chosen in app/ (makeMachine); required.
    std::shared_ptr<Machine> machine{};
    // Where the root certificate is trusted; none: the machine's own.
    std::shared_ptr<CertificateTrust> certificateTrust{};
};

} // namespace quibex
