#pragma once
// The update check of a helper installed from a package: it asks the system's package manager what it
// knows of the installed package and says what that is: a newer version, the installed one being the
// newest it knows, or that it could not tell and why. Nothing is claimed that was not asked. On Linux
// PackageKit is asked over D-Bus where it runs (or can be started); otherwise, or when it fails, apt's
// policy for the package. Main thread (the toolkit's event loop); nothing blocks, and it reports once.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quibex {

struct PackageFinding {
    enum class Kind { newerAvailable, newest, unknown };
    Kind kind = Kind::unknown;
    std::string installed;
    std::string available;
    // unknown: why, one sentence.
    std::string reason;
    // Who answered: PackageKit, else apt.
    bool viaPackageKit = false;

    bool operator==(const PackageFinding&) const = default;
};

class PackageCheck {
public:
    struct Options {
        std::string packageName = "quibex-helper";
        // apt-cache's path; empty when this system has none.
        std::filesystem::path aptCache;
        // Whether to ask PackageKit first, and on which bus: empty, the system bus.
        bool askPackageKit = true;
        std::string packageKitBus;
        std::chrono::milliseconds limit{30000};
    };

    // This system's package manager as the helper finds it (apt-cache on the PATH).
    static Options forThisSystem();

    // Starts a check; `finished` follows once, on the main thread, unless the check is destroyed first.
    // Where nothing can be asked (a system without an implementation) it says so before this returns.
    static std::unique_ptr<PackageCheck> start(Options options,
                                               std::function<void(const PackageFinding&)> finished);

    virtual ~PackageCheck() = default;
};

} // namespace quibex
