#pragma once
// "The machine" the helper changes, behind one seam: its proxy setting with the restore file, the
// trust store, the login agent, the administrator runner, the Simulators, and the places files go.
// Each implementation lives in a folder of its own under system/ that this seam never names; one place
// in app/ chooses one (makeMachine) and passes it down; everything here was worked out from the environment once, when the machine was made.
//
// The calls that change something are synchronous and block while their commands run, reporting every
// command to the bound Shell observer; the model runs them in background work. Callers never run two
// proxy operations at the same time.

#include "system/CertificateTrust.hpp"
#include "system/CommandLineTool.hpp"
#include "system/formats/DesktopProxyRecord.hpp"
#include "system/formats/MachineTexts.hpp"
#include "system/formats/SimulatorListing.hpp"
#include "system/host/Locations.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibex {

class Machine {
public:
    Machine(Locations locations, MachineTexts texts);
    virtual ~Machine() = default;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const Locations& locations() const { return m_locations; }
    const MachineTexts& texts() const { return m_texts; }

    // The proxy setting. hasSavedSettings: the restore file exists (cheap, never throws); the restore
    // agent stays registered while it does, whichever session's records it holds.
    bool hasSavedSettings() const;
    // Whether the restore file holds a change this machine puts back (or a file it must look at: one
    // that can't be read or is damaged). Records of settings this session has no tools for don't
    // count: they wait for a session that has. Never throws.
    bool proxyChangeRecorded() const;
    // Nothing when the machine has a proxy setting the helper can change; otherwise the sentence that
    // says there is none, for the proxy row, the targets report and one note.
    virtual std::optional<std::string> proxyUnavailable() const { return std::nullopt; }

    // What routing or putting back came to, for the activity log: the new name of a damaged restore
    // file set aside on the way (a restore file that exists but is no record is renamed, never
    // deleted), and whether the user's own later setting was found and left as it is.
    struct ProxyOutcome {
        std::optional<std::filesystem::path> setAside;
        bool usersSettingKept = false;
    };

    // Whether the helper points a proxy setting at this PAC address at all (PacAddress::isUsable and
    // isOnThisComputer): never at an empty or foreign kind of address, nor at another computer. routeTo
    // refuses the others on every machine.
    static bool canRouteTo(std::string_view pacAddress);
    // Routes this machine through the PAC address: registers the restore agent first (it stays if the
    // change fails), then, holding the change lock, sets a damaged restore file aside, records the
    // current setting when no record of it exists and points the setting at the address. Throws
    // Shell::Failure ("pacURL", status 0) for an address canRouteTo refuses, before anything is done;
    // otherwise a command's error, ChangeLock::Busy or the restore file's error.
    ProxyOutcome routeTo(const std::string& pacAddress);

    // What becomes of the restore agent once putting back has left no record.
    enum class RestoreAgentAfterwards { unregisterWhenUnneeded, keepRegistered };
    // Puts back what the restore file records for this machine: holding the change lock, a damaged
    // file is set aside (nothing else goes back then); otherwise each record this machine can put back
    // goes back through the backend that made the change (read from the file, so a Mac record goes
    // back to the Mac's service and a desktop record to its desktop), and those records are deleted,
    // the file too when none is left. A setting the user has changed since the helper's change is left
    // as it is and its record deleted all the same (usersSettingKept). Nothing without a change this
    // machine puts back (proxyChangeRecorded). Then, unless kept, the restore agent is unregistered
    // when the file is gone, after a failure too: records another session puts back still need it.
    // Throws the first failure after trying every record; the records that failed stay for a later try.
    ProxyOutcome putBackProxy(RestoreAgentAfterwards agent = RestoreAgentAfterwards::unregisterWhenUnneeded);

    // Puts back one record of the restore file, whichever machine made it; false when the user has
    // changed that setting since. The choice in app/ hands every machine the one that knows every kind
    // of record; without it a machine puts back its own records (putBackOwn).
    // `progress` stores the record as the put-back goes on (its putting-back phase, before the first
    // write).
    using RecordProgress = std::function<void(const RestoreEntry&)>;
    using RecordPutBack = std::function<bool(const RestoreEntry&, const RecordProgress& progress)>;
    void putBackRecordsWith(RecordPutBack putBack) { m_putBack = std::move(putBack); }

    // The trust store for Quibex's root certificate, with the words that describe it.
    virtual std::shared_ptr<CertificateTrust> certificateTrust() const = 0;

    // Runs a /bin/sh command line with administrator rights, reporting it first.
    virtual void runAsAdministrator(const std::string& commandLine) = 0;
    // Who may own what stands beside the quibex command's link in the administrators' folder.
    virtual CommandLineTool::ToolOwner commandLineToolOwner() const { return CommandLineTool::ToolOwner::anyone; }
    // Whether newer releases of the helper come through the machine's package system (so the update
    // check asks it) rather than an update feed of the helper's own.
    virtual bool updatesThroughPackages() const { return false; }

    // The Simulators: none on a machine without them (hasSimulators false, an empty listing).
    virtual bool hasSimulators() const { return false; }
    virtual std::vector<Simulators::Device> bootedSimulators() { return {}; }
    virtual void addRootCertificate(const Simulators::Device& device, const std::string& certificatePath);

protected:
    // The steps of routeTo and putBackProxy.
    // The restore login agent (an XDG autostart entry on both).
    virtual void registerRestoreAgent();
    virtual void unregisterRestoreAgent();
    // With the change lock held: a restore file that exists but is no record is renamed aside, and this
    // machine's setting left pointing at this computer turned off; returns the file's new name, or nothing
    // when there was none.
    virtual std::optional<std::filesystem::path> setAsideDamagedRecord() = 0;
    // With the change lock held: records the current setting when no restore file records it, then
    // points it at the PAC address. A damaged restore file has been set aside already.
    virtual void enableProxy(const std::string& pacAddress) = 0;
    // Whether this machine has the tools to put the record back. By default every record: a Mac record
    // through the Mac's tools, a desktop record through the session's.
    virtual bool canPutBack(const RestoreEntry& entry) const;
    // Puts back a record this machine made, as RecordPutBack does. Throws for another machine's record.
    virtual bool putBackOwn(const RestoreEntry& entry, const RecordProgress& progress) = 0;

private:
    // Puts back each record this machine can, as putBackProxy describes; true when the user's own later
    // setting was kept. The caller holds the change lock and has set a damaged file aside.
    bool putBackRecords();

    Locations m_locations;
    MachineTexts m_texts;
    RecordPutBack m_putBack;
};

} // namespace quibex
