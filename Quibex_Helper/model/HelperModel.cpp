#include "model/HelperModel.hpp"

#include "model/BackgroundWork.hpp"
#include "model/MainThread.hpp"
#include "model/Uuid.hpp"
#include "system/CommandLineTool.hpp"
#include "system/Machine.hpp"
#include "system/ProxyAddressFile.hpp"
#include "system/Shell.hpp"
#include "system/host/BundleInfo.hpp"
#include "system/host/ChangeLock.hpp"
#include "system/host/Settings.hpp"
#include "system/host/SystemLog.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quibex {
namespace {

constexpr std::int64_t highestPort = 65535;

std::optional<std::int64_t> storedCorePort(const Locations& locations) {
    return Settings(locations.settingsFile).integer("core-port");
}

// Missing, zero, negative and above the highest TCP port all give the default.
std::int64_t readCorePort(const Locations& locations) {
    std::optional<std::int64_t> stored = storedCorePort(locations);
    if (!stored || *stored < 1 || *stored > highestPort)
        return InterceptorAPI::defaultPort;
    return *stored;
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

HelperModel::Options withMachine(HelperModel::Options options) {
    if (!options.machine)
        throw std::invalid_argument("HelperModel needs the machine it changes");
    return options;
}

} // namespace

HelperModel::HelperModel(Options options) : HelperModel(withMachine(std::move(options)), nullptr) {}

HelperModel::HelperModel(Options options, std::nullptr_t)
    : activity(ActivityLog::defaultCapacity), connection(Connection::searching()),
      systemProxyActive(options.machine->proxyChangeRecorded()), keychainTrusted(false),
      commandLineTool(CommandLineTool::status(options.machine->locations())),
      corePort(readCorePort(options.machine->locations())), isApplying(false), applyAgain(false),
      m_options(std::move(options)),
      m_settings(std::make_unique<Settings>(m_options.machine->locations().settingsFile)),
      m_bundleVersion(BundleInfo::shortVersion(BundleInfo::file(m_options.machine->locations().bundleDir))),
      m_proxyAddressFile(std::make_unique<ProxyAddressFile>(m_options.machine->locations().proxyAddressFile)),
      m_tasks(m_options.mainExecutor) {
    MainThread::check("HelperModel::HelperModel");
    if (!m_options.certificateTrust)
        m_options.certificateTrust = m_options.machine->certificateTrust();
    // Looking for where the certificate goes reads folders other programs fill: never on this thread,
    // and only once the start-up restore has run (startUp).
    trustTexts.set(m_options.certificateTrust->textsBeforeLooking());
    note("Quibex Helper started");
    // A number no port can have is more likely a mistake than a wish for the default: say so once.
    if (auto stored = storedCorePort(m_options.machine->locations()); stored && *stored > highestPort)
        note("Ignored the port " + std::to_string(*stored) + " in the settings",
             "Ports go up to " + std::to_string(highestPort) + ", so the helper looks for Quibex on port " +
                 std::to_string(corePort) + ".");
    if (m_options.startTasks) {
        spawn(startUp(), "start-up");
        spawn(watchSimulators(), "Simulator watch");
    }
}

HelperModel::~HelperModel() {
    // The tasks end first, so none of them resumes into a model half taken apart; then the
    // conversation, which nobody reads any more.
    m_tasks.close();
    if (const auto& current = socket.get())
        current->disconnect();
}

std::string HelperModel::interceptorID() {
    MainThread::check("HelperModel::interceptorID");
    if (m_interceptorID)
        return *m_interceptorID;
    if (auto stored = m_settings->text("interceptorID")) {
        m_interceptorID = *stored;
    } else {
        m_interceptorID = Uuid::random().toString();
        m_settings->setText("interceptorID", *m_interceptorID);
    }
    return *m_interceptorID;
}

std::optional<std::string> HelperModel::pairingToken() {
    return m_settings->text("pairingToken." + std::to_string(corePort));
}

const MachineTexts& HelperModel::texts() const {
    return m_options.machine->texts();
}

std::optional<std::string> HelperModel::proxyUnavailable() const {
    return m_options.machine->proxyUnavailable();
}

void HelperModel::note(std::string title, std::optional<std::string> detail) {
    activity.append(
        ActivityLog::Entry(std::move(title), std::move(detail), {}, ActivityLog::Entry::State::note()));
}

void HelperModel::noteSetAside(const std::optional<std::filesystem::path>& damagedFile) {
    if (!damagedFile)
        return;
    note("Kept a damaged restore file aside",
         "The record of " + texts().thisMachine +
             "'s previous proxy setting couldn't be read, so it is kept as " + damagedFile->string() +
             ". A proxy setting left pointing at " + texts().thisMachine +
             " is turned off rather than taken for yours, and "
             "the setting is recorded afresh before the next change.");
}

void HelperModel::noteUsersSettingKept(bool kept) {
    if (!kept)
        return;
    note("Kept the proxy setting you chose",
         "The proxy setting of " + texts().thisMachine +
             " was changed after the helper pointed it at Quibex, so the helper left your choice as it is "
             "instead of putting back the earlier setting, and deleted its record of it.");
}

void HelperModel::spawn(asio::awaitable<void> task, const char* name) {
    m_tasks.spawn(std::move(task), [name](std::exception_ptr error) {
        // The model's tasks never fail by design; if one does, say so where a developer will see it.
        if (error)
            SystemLog::write(SystemLog::Level::error, "helper",
                             std::string("The ") + name + " task ended: " + describe(error));
    });
}

void HelperModel::runTask(asio::awaitable<void> task, std::function<void(std::exception_ptr)> finished) {
    MainThread::check("HelperModel::runTask");
    m_tasks.spawn(std::move(task), std::move(finished));
}

void HelperModel::start(asio::awaitable<void> (HelperModel::*action)()) {
    MainThread::check("HelperModel::start");
    spawn((this->*action)(), "action");
}

asio::awaitable<void> HelperModel::sleep(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const std::system_error&) {
        // A failed sleep is ignored.
    }
}

asio::awaitable<bool> HelperModel::runLogged(LoggedAction action) {
    MainThread::check("HelperModel::runLogged");
    ActivityLog::Entry entry(action.title, std::move(action.detail), std::move(action.cautions),
                             ActivityLog::Entry::State::running());
    const Uuid id = entry.id;
    activity.append(std::move(entry));

    // Lines are posted from the worker in the order they are reported, ahead of the work's completion,
    // so they reach the entry in order and before its final state.
    // Through the tasks' executor: a line that arrives after the model has gone is dropped.
    Shell::CommandObserver observer = [main = m_tasks.executor(), this, id](const std::string& line) {
        asio::post(main, [this, id, line] { activity.addCommand(line, id); });
    };

    // A named local moved into the call: GCC 12 destroys temporaries of a co_await full-expression twice.
    auto observedWork = [observer, work = std::move(action.work)] {
        Shell::ObserverScope scope(observer);
        work();
    };
    std::exception_ptr failure;
    try {
        asio::any_io_executor background = m_options.backgroundExecutor;
        auto running = runInBackground(std::move(background), std::move(observedWork));
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        activity.setState(ActivityLog::Entry::State::done(), id);
        co_return true;
    }
    activity.setState(ActivityLog::Entry::State::failed(describe(failure)), id);
    lastError.set(failedTitle(action.title) + ". " + seeTheLog);
    co_return false;
}

asio::awaitable<void> HelperModel::startUp() {
    co_await restoreLeftovers();
    co_await refreshTrust();
    co_await runConnectionLoop();
}

} // namespace quibex
