/*
 * Stands in for the package-system update check where none is available: `start` calls `finished`
 * at once with a not-available reason, then returns a check that does nothing. `forThisSystem`
 * gives default options.
 */
#include "system/host/NotAvailable.hpp"
#include "system/host/session/PackageCheck.hpp"

namespace quibex {
namespace {

class NoPackageCheck : public PackageCheck {};

} // namespace

PackageCheck::Options PackageCheck::forThisSystem() {
    return {};
}

std::unique_ptr<PackageCheck> PackageCheck::start(Options,
                                                  std::function<void(const PackageFinding&)> finished) {
    PackageFinding finding;
    finding.reason = NotAvailable("Asking the package system for updates").what();
    finished(finding);
    return std::make_unique<NoPackageCheck>();
}

} // namespace quibex
