#include "app/HelperAppDelegate.hpp"

#include "system/Machine.hpp"
#include "system/host/BundleInfo.hpp"

#include <QStandardPaths>
#include <QuibxInterceptorKit/EventLoopGroup.hpp>
#include <cstdio>
#include <unistd.h>

namespace quibex {

namespace {

HelperModel::Options modelOptions(QtMainContext& mainContext, asio::any_io_executor backgroundExecutor,
                                  std::shared_ptr<Machine> machine) {
    HelperModel::Options options{QtMainExecutor(mainContext), std::move(backgroundExecutor)};
    options.machine = std::move(machine);
    return options;
}

// On a Linux desktop the helper comes from a package, so the package system is what knows of a
// newer one; the simulated Mac has no update feed at all.
std::optional<UpdaterPackageCheck::Options> packageSystem(const Machine& machine) {
    if (!machine.updatesThroughPackages())
        return std::nullopt;
    UpdaterPackageCheck::Options options;
    options.aptCache = QStandardPaths::findExecutable(QStringLiteral("apt-cache"));
    return options;
}

} // namespace

HelperAppDelegate::HelperAppDelegate(QtMainContext& mainContext, asio::any_io_executor backgroundExecutor,
                                     std::shared_ptr<Machine> machine)
    : m_mainContext(mainContext),
      m_model(modelOptions(mainContext, std::move(backgroundExecutor), std::move(machine))),
      m_updater(std::make_unique<Updater>(BundleInfo::file(m_model.machine().locations().bundleDir),
                                          packageSystem(m_model.machine()))) {}

void HelperAppDelegate::applicationDidFinishLaunching() {
    m_signals = std::make_unique<TerminationSignals>(EventLoopGroup::shared().executor(),
                                                     QtMainExecutor(m_mainContext), [this](int) {
                                                         m_model.restoreOnQuit();
                                                         std::fflush(nullptr);
                                                         ::_exit(0);
                                                     });
}

void HelperAppDelegate::applicationWillTerminate() {
    m_model.restoreOnQuit();
}

} // namespace quibex
