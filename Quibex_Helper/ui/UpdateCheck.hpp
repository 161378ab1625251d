#pragma once
// What the update dialog shows of a check of the package system, and what the application gives the
// window to run one (on a Linux desktop, the host's package check). The window only shows the finding.

#include <QString>
#include <functional>
#include <memory>

namespace quibex {

struct UpdateFinding {
    enum class Kind { newerAvailable, newest, unknown };
    Kind kind = Kind::unknown;
    QString installed;
    QString available;
    // unknown: why, one sentence.
    QString reason;
    // Who answered: PackageKit, else apt.
    bool viaPackageKit = false;

    bool operator==(const UpdateFinding&) const = default;

    // The dialog's main text and its informative text.
    QString text() const;
    QString informativeText() const;
};

// A check under way; destroying it drops the check and its report.
class UpdateCheck {
public:
    virtual ~UpdateCheck() = default;
};

// Where a check asks. `start` begins one and calls `finished` once on the main thread, possibly before
// it returns when there is nothing to ask.
struct UpdateSource {
    QString packageName;
    std::function<std::unique_ptr<UpdateCheck>(std::function<void(const UpdateFinding&)> finished)> start;
};

} // namespace quibex
