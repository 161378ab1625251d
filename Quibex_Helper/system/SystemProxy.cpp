#include "system/SystemProxy.hpp"

#include "system/HardwarePortList.hpp"
#include "system/Shell.hpp"
#include "system/platform/AtomicFile.hpp"
#include "system/platform/Paths.hpp"

#include <filesystem>
#include <system_error>

namespace quibex::SystemProxy {
namespace {

constexpr const char* networksetupPath = "/usr/sbin/networksetup";

Saved currentSetting(const std::string& service) {
    const std::string output = Shell::run(networksetupPath, {"-getautoproxyurl", service});
    Saved saved;
    saved.service = service;
    if (auto url = lineValue("URL: ", output); url && !url->empty() && *url != "(null)")
        saved.url = std::move(url);
    saved.enabled = lineValue("Enabled: ", output) == "Yes";
    return saved;
}

} // namespace

bool hasSavedSettings() {
    std::error_code error;
    return std::filesystem::exists(Paths::restoreFile(), error);
}

std::string activeService() {
    const std::string route = Shell::run("/sbin/route", {"-n", "get", "default"});
    const std::optional<std::string> interface = lineValue("interface: ", route);
    if (!interface)
        throw Shell::Failure("route", 0, "This Mac has no default network route.");
    const std::string ports = Shell::run(networksetupPath, {"-listallhardwareports"});
    std::optional<std::string> service = HardwarePortList::serviceUsing(*interface, ports);
    if (!service)
        throw Shell::Failure("networksetup", 0, "No network service uses " + *interface + ".");
    return std::move(*service);
}

void enable(const std::string& pacAddress) {
    const std::string service = activeService();
    if (!hasSavedSettings())
        writeFileAtomically(Paths::restoreFile(), encodeRestoreRecord(currentSetting(service)));
    Shell::networksetup({"-setautoproxyurl", service, pacAddress});
    Shell::networksetup({"-setautoproxystate", service, "on"});
}

void restore() {
    const std::filesystem::path file = Paths::restoreFile();
    std::string text;
    try {
        text = readWholeFile(file);
    } catch (const std::exception&) {
        return;
    }
    const std::optional<Saved> saved = decodeRestoreRecord(text);
    if (!saved)
        return;
    if (saved->url)
        Shell::networksetup({"-setautoproxyurl", saved->service, *saved->url});
    Shell::networksetup({"-setautoproxystate", saved->service, saved->enabled ? "on" : "off"});
    std::filesystem::remove(file);
}

} // namespace quibex::SystemProxy
