/*
 * Reads and writes the pid file. write stores this process's id in decimal through an atomic write
 * and drops every std::exception it catches, so it never throws. parse reads the number back
 * strictly. helperIsRunning answers false when the file can't be read or parsed, or names this
 * process. Otherwise it checks that the process is alive, then asks the instance lock whether that
 * process holds it.
 */
#include "system/PidFile.hpp"

#include "system/host/AtomicFile.hpp"
#include "system/host/InstanceLock.hpp"
#include "system/host/ProcessIdentity.hpp"

#include <climits>
#include <string>

namespace quibex::PidFile {

// Example: " -42\n" trims to "-42", the sign is taken off, the digits give 42, and the result is
// -42. "4 2", "+" and "" give nothing.
std::optional<int> parse(std::string_view text) {
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // The loop lets the magnitude reach INT_MAX + 1, because negated that is INT_MIN. Anything
    // larger stops at once, so a long run of digits never overflows long long.
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // The positive case of INT_MAX + 1 is caught here: "2147483648" passes the loop but is
    // refused, while "-2147483648" becomes INT_MIN.
    if (value > INT_MAX || value < INT_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}

// The two steps fail separately: when createFolders throws, for example because the folder already
// exists in some form, the write is still tried.
void write(const std::filesystem::path& pidFile) {
    try {
        createFolders(pidFile.parent_path(), 0700);
    } catch (const std::exception&) {
    }
    try {
        writeFileAtomically(pidFile, std::to_string(ProcessIdentity::current()), 0600, 0700);
    } catch (const std::exception&) {
    }
}

bool helperIsRunning(const std::filesystem::path& pidFile, const std::filesystem::path& lockFile) {
    std::string text;
    try {
        text = readWholeFile(pidFile);
    } catch (const std::exception&) {
        return false;
    }
    std::optional<int> pid = parse(text);
    if (!pid)
        return false;
    // 0 and negative numbers would make the probe address a process group, never one helper.
    if (*pid <= 0 || *pid == ProcessIdentity::current())
        return false;
    // The liveness check comes before the lock query, so a dead pid needs no lock file access.
    if (!ProcessIdentity::isAlive(*pid))
        return false;
    // A pid reused after a reboot names some other process; only the helper holds its lock.
    return InstanceLock::heldBy(lockFile, *pid).value_or(true);
}

} // namespace quibex::PidFile
