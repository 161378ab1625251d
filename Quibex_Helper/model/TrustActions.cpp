/*
 * Keeps Quibex's certificate on disk and the keychain trust state in HelperState. receive saves a
 * new certificate, sets certificatePath, refreshes trust and runs an apply pass; trust and untrust
 * run a logged action through certificateTrust, then refresh and report. refresh does the trust
 * lookup in the background and stores the trusted flag, the lacking list and the texts.
 * certificatePath has to be set before refresh, trust, untrust and the Simulator installs, since
 * each of them returns early or looks up nothing without it.
 */
#include "model/TrustActions.hpp"

#include "model/ActionCautions.hpp"
#include "model/BackgroundWork.hpp"
#include "model/MainThread.hpp"
#include "model/ModelContext.hpp"
#include "model/Routing.hpp"
#include "system/CertificateTrust.hpp"
#include "system/Machine.hpp"
#include "system/host/AtomicFile.hpp"

namespace quibex {

TrustActions::TrustActions(ModelContext& context, Routing& routing) : m_context(context), m_routing(routing) {}

asio::awaitable<void> TrustActions::receive(std::string pem) {
    HelperState& state = m_context.state();
    const std::filesystem::path file = m_context.machine().locations().certificateFile;
    try {
        // A folder that can't be made is ignored here; the write below then fails and is ignored
        // in the same way.
        createFolders(file.parent_path(), 0700);
    } catch (const std::exception&) {
    }
    bool unchanged = false;
    try {
        // A missing or unreadable file counts as changed.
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
        // A new certificate voids every Simulator install, so each booted Simulator gets it again
        // on the next pass.
        state.installedOn.modify([](std::set<std::string>& set) { set.clear(); });
        m_context.note("Received Quibex's certificate",
                       "Saved to " + file.string() + ". Nothing trusts it until a step below says so.");
    }
    // Set even when unchanged, so a receive after a reconnect with the same certificate still
    // refreshes and applies.
    state.certificatePath.set(file.string());
    co_await refresh();
    // The apply pass installs on Simulators while routing is on and reports the targets.
    co_await m_routing.requestApply();
}

asio::awaitable<void> TrustActions::refresh() {
    MainThread::check("TrustActions::refresh");
    HelperState& state = m_context.state();
    const std::optional<std::string> path = state.certificatePath.get();
    struct Found {
        std::optional<CertificateTrustState> state;
        CertificateTrustTexts texts;
    };
    // With no certificate path, only the texts are looked up.
    auto look = [trust = m_context.options().certificateTrust, path] {
        return Found{path ? std::optional(trust->state(*path)) : std::nullopt, trust->texts()};
    };
    Found found;
    try {
        // Named first, awaited after: GCC 12 loses temporaries that live across a co_await.
        auto looking = runInBackground(m_context.options().backgroundExecutor, std::move(look));
        found = co_await std::move(looking);
    } catch (const std::exception&) {
        // A failed lookup leaves the previous trust state and texts as they were.
        co_return;
    }
    // Without a looked-up state, keychainTrusted and trustMissingFrom keep their values.
    if (found.state) {
        state.keychainTrusted.set(found.state->trusted());
        // The lacking list is kept only when the certificate is partly trusted, and cleared
        // otherwise.
        state.trustMissingFrom.set(found.state->partly() ? found.state->lacking : std::vector<std::string>{});
    }
    state.trustTexts.set(std::move(found.texts));
}

asio::awaitable<void> TrustActions::trust() {
    MainThread::check("TrustActions::trust");
    HelperState& state = m_context.state();
    if (!state.certificatePath.get())
        co_return;
    const std::string path = *state.certificatePath.get();
    // Copied before the await, so a refresh meanwhile can't change the title or caution.
    const CertificateTrustTexts texts = state.trustTexts.get();
    LoggedAction action{texts.trustTitle, texts.trustDetail, ActionCautions::trustCertificate(texts.asksForPassword),
                        [trust = m_context.options().certificateTrust, path] { trust->trust(path); }};
    co_await m_context.runLogged(std::move(action));
    co_await refresh();
    // The system-proxy row's detail depends on keychainTrusted, so the report follows the refresh.
    co_await m_routing.reportTargets();
}

asio::awaitable<void> TrustActions::untrust() {
    MainThread::check("TrustActions::untrust");
    HelperState& state = m_context.state();
    if (!state.certificatePath.get())
        co_return;
    const std::string path = *state.certificatePath.get();
    const CertificateTrustTexts texts = state.trustTexts.get();
    LoggedAction action{texts.untrustTitle, std::nullopt, ActionCautions::untrustCertificate(texts.asksForPassword),
                        [trust = m_context.options().certificateTrust, path] { trust->untrust(path); }};
    co_await m_context.runLogged(std::move(action));
    co_await refresh();
    co_await m_routing.reportTargets();
}

} // namespace quibex
