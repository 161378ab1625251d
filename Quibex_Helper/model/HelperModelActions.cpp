// The Quibex app's root certificate, and the four actions the user starts from the window.

#include "model/BackgroundWork.hpp"
#include "model/HelperModel.hpp"
#include "model/MainThread.hpp"
#include "system/CommandLineTool.hpp"
#include "system/Machine.hpp"
#include "system/Shell.hpp"
#include "system/host/AtomicFile.hpp"

namespace quibex {

// Stores the PEM in the machine's certificate file and then brings trust and routing up to date.
// Failures to create the folder, read the file or write it are swallowed. certificatePath is set
// even when the write failed. When the text matches the file, the write, the clearing of
// installedOn and the note are all skipped, so the same certificate arriving on every reconnect
// changes nothing.
asio::awaitable<void> HelperModel::handleCertificate(std::string pem) {
    const std::filesystem::path file = machine().locations().certificateFile;
    try {
        createFolders(file.parent_path(), 0700);
    } catch (const std::exception&) {
    }
    bool unchanged = false;
    try {
        // A missing or unreadable file throws, which leaves `unchanged` false, so the certificate
        // is written.
        unchanged = readWholeFile(file) == pem;
    } catch (const std::exception&) {
    }
    if (!unchanged) {
        try {
            // The certificate is public: others may read it.
            writeFileAtomically(file, pem, 0644, 0700);
        } catch (const std::exception&) {
            // Later installs and trust actions fail and their entries say why.
        }
        // installOnSimulators skips every udid in this set, so emptying it makes the next pass
        // install the new certificate on each booted Simulator again.
        installedOn.modify([](std::set<std::string>& set) { set.clear(); });
        note("Received Quibex's certificate",
             "Saved to " + file.string() + ". Nothing trusts it until a step below says so.");
    }
    // Set before refreshTrust, which reads certificatePath. Without it, the trust state would not
    // be looked up.
    certificatePath.set(file.string());
    co_await refreshTrust();
    // If a pass is already running, this only sets applyAgain and returns at once.
    co_await requestApply();
}

// Looks up the trust state and the trust row's words off the main thread. The state is asked for
// only when a certificate path is known, but the texts are always asked for. A failed lookup
// leaves keychainTrusted, trustMissingFrom and trustTexts as they were.
asio::awaitable<void> HelperModel::refreshTrust() {
    MainThread::check("HelperModel::refreshTrust");
    const std::optional<std::string> path = certificatePath.get();
    struct Found {
        std::optional<CertificateTrustState> state;
        CertificateTrustTexts texts;
    };
    // Captures copies of the trust object and the path, so the background work touches no model
    // fields.
    auto look = [trust = m_options.certificateTrust, path] {
        return Found{path ? std::optional(trust->state(*path)) : std::nullopt, trust->texts()};
    };
    Found found;
    try {
        // Named first, awaited after: GCC 12 loses temporaries that live across a co_await.
        auto looking = runInBackground(m_options.backgroundExecutor, std::move(look));
        found = co_await std::move(looking);
    } catch (const std::exception&) {
        co_return;
    }
    // With no path there is no state, so keychainTrusted and trustMissingFrom keep their values
    // and only the texts change.
    if (found.state) {
        keychainTrusted.set(found.state->trusted());
        // Lists the lacking places only when trust is partial. Fully trusted or untrusted both
        // empty the list.
        trustMissingFrom.set(found.state->partly() ? found.state->lacking : std::vector<std::string>{});
    }
    trustTexts.set(std::move(found.texts));
}

// Does nothing until a certificate has been received. After the logged action, whether or not it
// succeeded, it re-reads trust and reports targets, because the system entry's detail in targets()
// depends on keychainTrusted.
asio::awaitable<void> HelperModel::trustCertificate() {
    MainThread::check("HelperModel::trustCertificate");
    if (!certificatePath.get())
        co_return;
    const std::string path = *certificatePath.get();
    const CertificateTrustTexts texts = trustTexts.get();
    LoggedAction action{texts.trustTitle, texts.trustDetail,
                        ActionCautions::trustCertificate(texts.asksForPassword),
                        [trust = m_options.certificateTrust, path] { trust->trust(path); }};
    co_await runLogged(std::move(action));
    co_await refreshTrust();
    co_await reportTargets();
}

// Mirrors trustCertificate, with the untrust title, its own cautions and no detail line.
asio::awaitable<void> HelperModel::untrustCertificate() {
    MainThread::check("HelperModel::untrustCertificate");
    if (!certificatePath.get())
        co_return;
    const std::string path = *certificatePath.get();
    const CertificateTrustTexts texts = trustTexts.get();
    LoggedAction action{texts.untrustTitle, std::nullopt,
                        ActionCautions::untrustCertificate(texts.asksForPassword),
                        [trust = m_options.certificateTrust, path] { trust->untrust(path); }};
    co_await runLogged(std::move(action));
    co_await refreshTrust();
    co_await reportTargets();
}

// The logged action runs CommandLineTool::install, passing a callback that runs each command line
// as administrator on the machine.
asio::awaitable<void> HelperModel::installCommandLineTool() {
    MainThread::check("HelperModel::installCommandLineTool");
    const std::filesystem::path directory = machine().locations().linkDirectory;
    LoggedAction action{"Installing the quibex command in " + directory.string(),
                        "Links " + (directory / "quibex").string() +
                            " to the script inside Quibex Helper. It only changes the programs you "
                            "start with it, like quibex -- npm run dev.",
                        ActionCautions::installCommandLineTool(), [target = m_options.machine] {
                            CommandLineTool::install(
                                target->locations(),
                                [&target](const std::string& line) { target->runAsAdministrator(line); },
                                target->commandLineToolOwner());
                        }};
    co_await runLogged(std::move(action));
    // Read back from disk whether the action succeeded or failed, so the row shows what is
    // actually installed.
    commandLineTool.set(CommandLineTool::status(machine().locations()));
}

asio::awaitable<void> HelperModel::uninstallCommandLineTool() {
    MainThread::check("HelperModel::uninstallCommandLineTool");
    LoggedAction action{
        "Removing the quibex command from " + machine().locations().linkDirectory.string(), std::nullopt,
        ActionCautions::uninstallCommandLineTool(), [target = m_options.machine] {
            CommandLineTool::uninstall(target->locations(), [&target](const std::string& line) {
                target->runAsAdministrator(line);
            });
        }};
    co_await runLogged(std::move(action));
    // Read back whatever runLogged returned, as after installing.
    commandLineTool.set(CommandLineTool::status(machine().locations()));
}

} // namespace quibex
