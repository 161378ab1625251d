/*
 * Implements the simulated Mac by forwarding each Machine operation to SystemProxy, MacShell or
 * Simulators with this machine's locations. Certificate trust goes through MacKeychain.
 * MacKeychain reports each change under the name of the Security framework call it mirrors, then
 * acts on the NSS database at locations().nssDatabase through KeychainTrust.
 */
#include "system/mac/SimulatedMac.hpp"

#include "system/mac/MacShell.hpp"
#include "system/mac/KeychainTrust.hpp"
#include "system/mac/Simulators.hpp"
#include "system/mac/SystemProxy.hpp"

#include <variant>

namespace fs = std::filesystem;

namespace quibex {
namespace {

// The Mac's login keychain (the NSS database at `database` standing in for it), and its words.
class MacKeychain final : public CertificateTrust {
public:
    // Holds only the database path, so no store stays open between calls.
    explicit MacKeychain(fs::path database) : m_database(std::move(database)) {}

    void trust(const fs::path& pem) override {
        // The report always names Quibex Root CA, whatever common name the certificate itself
        // carries.
        Shell::report("SecTrustSettingsSetTrustSettings \u201CQuibex Root CA\u201D (user domain)");
        KeychainTrust::trust(m_database, pem);
    }
    void untrust(const fs::path& pem) override {
        Shell::report(
            "SecTrustSettingsRemoveTrustSettings \u201CQuibex Root CA\u201D, then delete it from the "
            "keychain");
        KeychainTrust::untrust(m_database, pem);
    }
    // The single place, your login keychain, goes into trusting or lacking; any failed check
    // counts as lacking, since isTrusted answers false.
    CertificateTrustState state(const fs::path& pem) const override {
        CertificateTrustState state;
        (KeychainTrust::isTrusted(m_database, pem) ? state.trusting : state.lacking)
            .push_back("your login keychain");
        return state;
    }
    CertificateTrustTexts texts() const override { return CertificateTrustTexts::macKeychain(); }
    // Nothing differs before looking: the same keychain texts.
    CertificateTrustTexts textsBeforeLooking() const override { return texts(); }

private:
    fs::path m_database;
};

} // namespace

SimulatedMac::SimulatedMac(Locations locations) : Machine(std::move(locations), MachineTexts::simulatedMac()) {}

// A new MacKeychain on each call, taking nssDatabase as it is at that moment.
std::shared_ptr<CertificateTrust> SimulatedMac::certificateTrust() const {
    return std::make_shared<MacKeychain>(locations().nssDatabase);
}

std::optional<std::filesystem::path> SimulatedMac::setAsideDamagedRecord() {
    return SystemProxy::setAsideDamagedRecord(locations());
}

bool SimulatedMac::putBackOwn(const RestoreEntry& entry, const RecordProgress& progress) {
    // Only SystemProxy::Saved entries belong to this machine; any other kind of RestoreEntry is
    // refused with a Shell::Failure before anything runs.
    const auto* saved = std::get_if<SystemProxy::Saved>(&entry);
    if (saved == nullptr)
        throw Shell::Failure("proxy", 0, "A desktop's proxy setting goes back through that desktop's tools.");
    // The lambda passes each entry SystemProxy reports on to progress; the boolean result comes
    // straight from SystemProxy::putBack.
    return SystemProxy::putBack(locations(), *saved,
                                [&progress](const SystemProxy::Saved& next) { progress(next); });
}

void SimulatedMac::enableProxy(const std::string& pacAddress) {
    SystemProxy::enable(locations(), pacAddress);
}

void SimulatedMac::runAsAdministrator(const std::string& commandLine) {
    MacShell::runAsAdministrator(locations(), commandLine);
}

std::vector<Simulators::Device> SimulatedMac::bootedSimulators() {
    return Simulators::booted(locations());
}

void SimulatedMac::addRootCertificate(const Simulators::Device& device, const std::string& certificatePath) {
    Simulators::addRootCertificate(locations(), device, certificatePath);
}

} // namespace quibex
