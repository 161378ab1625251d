#pragma once
// What the helper knows, as observable fields: the model's parts write them on the main thread and the
// window reads them. Holds no behaviour beyond the words of a failure.

#include "model/ActivityLog.hpp"
#include "model/ConnectProblem.hpp"
#include "model/Observable.hpp"
#include "system/formats/CertificateTrustTexts.hpp"
#include "system/formats/CommandLineToolStatus.hpp"
#include "system/formats/SimulatorListing.hpp"

#include <QuibxInterceptorKit/InterceptorMessage.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quibex {

class InterceptorConnection;

struct HelperState {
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

    // What the machine's proxy setting is after the last change, as read back.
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

    // The words of a failed action, in lastError and wherever else the failure is told: what failed,
    // and where to read why.
    static std::string failedTitle(const std::string& title) { return title + " failed"; }
    static constexpr const char* seeTheLog = "The activity log has the details.";

    ActivityLog activity{ActivityLog::defaultCapacity};
    Observable<Connection> connection{Connection::searching()};
    Observable<std::optional<InterceptorConfiguration>> configuration;
    Observable<std::vector<Simulators::Device>> simulators;
    Observable<std::set<std::string>> installedOn;
    // Whether a change of the proxy setting is recorded and not yet put back (the restore file): what
    // quitting puts back. What the setting is, for the window and Quibex, is proxySetting.
    Observable<bool> systemProxyActive{false};
    // The proxy row and the targets report show this, so a change that failed is never shown as done.
    Observable<ProxySetting> proxySetting;
    Observable<bool> keychainTrusted{false};
    // The places that still lack trust while some have it (empty otherwise), and the trust row's words.
    Observable<std::vector<std::string>> trustMissingFrom;
    Observable<CertificateTrustTexts> trustTexts;
    Observable<CommandLineTool::Status> commandLineTool{CommandLineTool::Status::notInstalled()};
    Observable<std::optional<std::string>> lastError;
    // Replaced by each new connection and never cleared; notifies on every assignment.
    Observable<std::shared_ptr<InterceptorConnection>> socket;
    Observable<std::optional<std::string>> certificatePath;
    Observable<bool> isApplying{false};
    Observable<bool> applyAgain{false};
    Observable<std::set<std::string>> installing;
    Observable<std::optional<std::string>> appliedPAC;
    // Why the last attempt found no Quibex to talk to; absent once an attempt reaches a peer of this
    // user. The status header shows it while searching.
    Observable<std::optional<ConnectProblem>> connectProblem;
};

} // namespace quibex
