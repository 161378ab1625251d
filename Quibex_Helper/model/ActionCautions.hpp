#pragma once
// The caution badges, and which of them each change the helper makes carries. The model logs an action
// with its list here, and the window's changes list shows the same list on the change's row before
// anything happens, so the two cannot drift apart. A new kind of caution is a case of `Caution`, the
// actions that carry it below, and its badge in the window (CautionLabels: words, symbol, colour).

#include <vector>

namespace quibex {

enum class Caution { macSetting, password, writesFile, simulator, persists, undoneOnQuit };

namespace ActionCautions {

// Pointing the machine's proxy setting at Quibex: put back when the helper quits.
inline std::vector<Caution> routeProxy() {
    return {Caution::macSetting, Caution::undoneOnQuit};
}

// Putting the proxy setting back: routing turned off, or left over from an earlier run.
inline std::vector<Caution> restoreProxy() {
    return {Caution::macSetting};
}

// Quibex's certificate among a Simulator's trusted roots, until the Simulator is erased.
inline std::vector<Caution> installOnSimulator() {
    return {Caution::simulator, Caution::persists};
}

// `asksForPassword`: the machine's trust store asks for the user's password (the Mac's keychain does,
// the desktop's browser databases do not).
inline std::vector<Caution> trustCertificate(bool asksForPassword) {
    if (!asksForPassword)
        return {Caution::macSetting, Caution::persists};
    return {Caution::macSetting, Caution::password, Caution::persists};
}

inline std::vector<Caution> untrustCertificate(bool asksForPassword) {
    if (!asksForPassword)
        return {Caution::macSetting};
    return {Caution::macSetting, Caution::password};
}

// The quibex command's link, as the window lists it.
inline std::vector<Caution> commandLineTool() {
    return {Caution::writesFile, Caution::persists};
}

// Making the link: the link's cautions, and the administrator's prompt.
inline std::vector<Caution> installCommandLineTool() {
    std::vector<Caution> cautions = commandLineTool();
    cautions.push_back(Caution::password);
    return cautions;
}

inline std::vector<Caution> uninstallCommandLineTool() {
    return {Caution::writesFile};
}

} // namespace ActionCautions
} // namespace quibex
