/*
 * Adapts the host's package check to the window's UpdateSource. `start` launches a PackageCheck
 * and turns its PackageFinding into an UpdateFinding, with the strings converted to QString and
 * the kind mapped one to one. The returned PackageUpdateCheck only owns the running check, so the
 * check lives as long as the caller keeps that object.
 */
#include "app/PackageUpdateSource.hpp"

#include <utility>

namespace quibex {
namespace {

class PackageUpdateCheck : public UpdateCheck {
public:
    explicit PackageUpdateCheck(std::unique_ptr<PackageCheck> check) : m_check(std::move(check)) {}

private:
    std::unique_ptr<PackageCheck> m_check;
};

// Every kind not returned inside the switch, unknown included, ends as
// UpdateFinding::Kind::unknown.
UpdateFinding::Kind kindOf(PackageFinding::Kind kind) {
    switch (kind) {
    case PackageFinding::Kind::newerAvailable:
        return UpdateFinding::Kind::newerAvailable;
    case PackageFinding::Kind::newest:
        return UpdateFinding::Kind::newest;
    case PackageFinding::Kind::unknown:
        break;
    }
    return UpdateFinding::Kind::unknown;
}

} // namespace

UpdateSource packageUpdateSource(PackageCheck::Options options) {
    UpdateSource source;
    source.packageName = QString::fromStdString(options.packageName);
    source.start = [options = std::move(options)](std::function<void(const UpdateFinding&)> finished) {
        auto check =
            PackageCheck::start(options, [finished = std::move(finished)](const PackageFinding& found) {
                finished({kindOf(found.kind), QString::fromStdString(found.installed),
                          QString::fromStdString(found.available), QString::fromStdString(found.reason),
                          found.viaPackageKit});
            });
        return std::make_unique<PackageUpdateCheck>(std::move(check));
    };
    return source;
}

} // namespace quibex
