#pragma once
// The helper's single state object. It holds what the helper knows as observable fields that the
// window reads, and carries out every change through logged actions recorded in `activity`.
// Confined to the main thread: every field read and write and every operation runs there (asserted).
// Its coroutines run on the main executor given at creation (Qt's event loop in the application, an
// io_context on the test thread in tests); blocking work runs on the background executor. Destroying
// the model ends its coroutines: none runs again, and none is left waiting on the protocol kit, so
// the main executor's loop may go right after the model.

#include "model/ActivityLog.hpp"
#include "model/ConnectProblem.hpp"
#include "model/LoggedAction.hpp"
#include "model/Observable.hpp"
#include "model/TaskGroup.hpp"
#include "system/formats/CertificateTrustTexts.hpp"
#include "system/formats/CommandLineToolStatus.hpp"
#include "system/formats/MachineTexts.hpp"
#include "system/formats/SimulatorListing.hpp"

#include <QuibxInterceptorKit/InterceptorConnection.hpp>
#include <QuibxInterceptorKit/InterceptorMessage.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quibex {

class CertificateTrust;
class ChangeLock;
class Machine;
class ProxyAddressFile;
class Settings;

class HelperModel {
public:
    // Where pairing with the Quibex app stands.
    struct Connection {
        struct Searching {
            bool operator==(const Searching&) const = default;
        };
        struct AwaitingApproval {
            bool operator==(const AwaitingApproval&) const = default;
        };
        struct Connected {
            std::int64_t apiVersion;
            std::string core;
            bool operator==(const Connected&) const = default;
        };
        struct Declined {
            std::string message;
            bool operator==(const Declined&) const = default;
        };
        struct Incompatible {
            std::string message;
            bool operator==(const Incompatible&) const = default;
        };
        using Value = std::variant<Searching, AwaitingApproval, Connected, Declined, Incompatible>;

        Value value = Searching{};

        static Connection searching() { return {Searching{}}; }
        static Connection awaitingApproval() { return {AwaitingApproval{}}; }
        static Connection connected(std::int64_t apiVersion, std::string core) {
            return {Connected{apiVersion, std::move(core)}};
        }
        static Connection declined(std::string message) { return {Declined{std::move(message)}}; }
        static Connection incompatible(std::string message) { return {Incompatible{std::move(message)}}; }

        template <typename Case> bool is() const { return std::holds_alternative<Case>(value); }
        bool operator==(const Connection&) const = default;
    };

    // The timers; tests shorten them, the product keeps these values.
    struct Timings {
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

    struct Options {
        asio::any_io_executor mainExecutor;
        asio::any_io_executor backgroundExecutor;
        Timings timings{};
        std::string host = "127.0.0.1";
        // Tests may create the model without its two long-running tasks and drive the operations themselves.
        bool startTasks = true;
        // The machine it changes, chosen in app/ (makeMachine); required.
        std::shared_ptr<Machine> machine{};
        // Where the root certificate is trusted; none: the machine's own.
        std::shared_ptr<CertificateTrust> certificateTrust{};
    };

    explicit HelperModel(Options options);
    ~HelperModel();
    HelperModel(const HelperModel&) = delete;
    HelperModel& operator=(const HelperModel&) = delete;

    // Observable fields, read by the views. The views write one: `connection`, set to searching by Try Again.
    ActivityLog activity;
    Observable<Connection> connection;
    Observable<std::optional<InterceptorConfiguration>> configuration;
    Observable<std::vector<Simulators::Device>> simulators;
    Observable<std::set<std::string>> installedOn;
    // Whether a change of the proxy setting is recorded and not yet put back (the restore file): what
    // quitting puts back. What the setting is, for the window and Quibex, is proxySetting.
    Observable<bool> systemProxyActive;
    // What the machine's proxy setting is after the last change, as read back: the proxy row and the
    // targets report show this, so a change that failed is never shown as done.
    struct ProxySetting {
        enum class State {
            notRouting,
            routing,
            // Routing was asked for and the change failed: the setting does not point at Quibex.
            notPointedAfterFailure,
            // Putting back failed: the setting may still point at Quibex; the record stays.
            stillPointedAfterFailure,
        };
        State state = State::notRouting;
        // For a failed change: one plain sentence, what failed and what to do.
        std::optional<std::string> problem;
        bool failed() const {
            return state == State::notPointedAfterFailure || state == State::stillPointedAfterFailure;
        }
        bool operator==(const ProxySetting&) const = default;
    };
    Observable<ProxySetting> proxySetting;
    Observable<bool> keychainTrusted;
    // The places that still lack trust while some have it (empty otherwise), and the trust row's words.
    Observable<std::vector<std::string>> trustMissingFrom;
    Observable<CertificateTrustTexts> trustTexts;
    Observable<CommandLineTool::Status> commandLineTool;
    Observable<std::optional<std::string>> lastError;
    // The words of a failed action, in lastError and wherever else the failure is told: what failed,
    // and where to read why.
    static std::string failedTitle(const std::string& title) { return title + " failed"; }
    static constexpr const char* seeTheLog = "The activity log has the details.";
    // Replaced by each new connection and never cleared; notifies on every assignment.
    Observable<std::shared_ptr<InterceptorConnection>> socket;
    Observable<std::optional<std::string>> certificatePath;
    const std::int64_t corePort;
    Observable<bool> isApplying;
    Observable<bool> applyAgain;
    Observable<std::set<std::string>> installing;
    Observable<std::optional<std::string>> appliedPAC;
    // Why the last attempt found no Quibex to talk to; absent once an attempt reaches a peer of this
    // user. The status header shows it while searching.
    Observable<std::optional<ConnectProblem>> connectProblem;

    // Settings.
    std::string interceptorID();
    std::optional<std::string> pairingToken();

    // The user's actions; each is a logged action and never fails.
    asio::awaitable<void> trustCertificate();
    asio::awaitable<void> untrustCertificate();
    asio::awaitable<void> installCommandLineTool();
    asio::awaitable<void> uninstallCommandLineTool();
    // Starts one of the actions above in a main-thread task and returns at once (for the buttons).
    void start(asio::awaitable<void> (HelperModel::*action)());
    // Runs `task` as one of the model's own tasks, which end when the model is destroyed (see
    // TaskGroup); `finished` is told how it ended, unless the model has gone by then. For tests and
    // tools that drive the operations below themselves.
    void runTask(asio::awaitable<void> task, std::function<void(std::exception_ptr)> finished);

    // Runs the failed change of the proxy setting again (the proxy row's Try Again): the apply pass
    // routes or puts back, as the configuration asks. Returns at once.
    void retryProxyChange();

    // Puts the proxy setting back, synchronously, at quit: after the change in progress (waited for up
    // to Timings::quitWait, then its commands are ended), holding the change lock from then on, so
    // no later change of this process can follow the restore. Each of its commands is held to
    // Timings::quitCommandLimit; what could not be put back keeps its record.
    void restoreOnQuit();

    // Runs one logged action: a running entry, the work on the background executor with the command
    // observer bound to the entry, then done or failed (and lastError). True when the work succeeded;
    // never fails.
    asio::awaitable<bool> runLogged(LoggedAction action);

    // Pairing and the conversation.
    asio::awaitable<void> runConnectionLoop();
    asio::awaitable<void> handleMessage(InterceptorMessage message);

    // Applying the configuration.
    asio::awaitable<void> requestApply();
    asio::awaitable<void> apply();
    asio::awaitable<void> installOnSimulators();
    asio::awaitable<void> reportTargets();
    asio::awaitable<void> watchSimulators();
    // One pass of the Simulator watch (the loop's body without the sleep).
    asio::awaitable<void> refreshSimulators();
    std::vector<InterceptorTarget> targets() const;

    // Orphan recovery at start.
    asio::awaitable<void> restoreLeftovers();

    const Options& options() const { return m_options; }
    Machine& machine() const { return *m_options.machine; }
    // The words that name the machine, for the window.
    const MachineTexts& texts() const;
    // The sentence saying this machine has no proxy setting the helper can change, if it has none.
    std::optional<std::string> proxyUnavailable() const;
    asio::any_io_executor mainExecutor() const { return m_options.mainExecutor; }

private:
    HelperModel(Options options, std::nullptr_t);
    asio::awaitable<void> startUp();
    asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration);
    // Gives the main thread's other work a turn before going on.
    asio::awaitable<void> letOtherWorkRun();
    asio::awaitable<void> handleConfiguration(InterceptorConfiguration configuration);
    asio::awaitable<void> handleCertificate(std::string pem);
    void note(std::string title, std::optional<std::string> detail = std::nullopt);
    void noteSetAside(const std::optional<std::filesystem::path>& damagedFile);
    // Said once when putting back found the user's own later setting and left it.
    void noteUsersSettingKept(bool kept);
    void spawn(asio::awaitable<void> task, const char* name);
    bool routingIsOn() const;
    bool peerBelongsToThisUser(const InterceptorConnection& connection) const;
    // Reads where the certificate is trusted (when there is one) into keychainTrusted and
    // trustMissingFrom, and the trust row's words into trustTexts, on the background executor; what
    // can't be read leaves them as they were.
    asio::awaitable<void> refreshTrust();
    // Sets connectProblem and notes a problem that differs from the last one.
    void reportConnectProblem(std::optional<ConnectProblem> problem);

    Options m_options;
    std::unique_ptr<Settings> m_settings;
    // The bundle's short version string, read once at creation; sent in every hello.
    const std::string m_bundleVersion;
    std::optional<std::string> m_interceptorID;
    bool m_noProxySettingNoted = false;
    std::optional<std::string> m_refusedPAC;
    std::unique_ptr<ProxyAddressFile> m_proxyAddressFile;
    // An apply task has been spawned and has not started yet.
    bool m_applyPending = false;
    std::unique_ptr<ChangeLock> m_quitLock;
    // Every coroutine of the model runs in this group; declared last, so it is made after what the
    // tasks use.
    TaskGroup m_tasks;
};

} // namespace quibex
