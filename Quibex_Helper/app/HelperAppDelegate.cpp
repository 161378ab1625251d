/*
 * Builds the model and the updater, and hooks process termination: the termination signals and the
 * normal quit path both call the model's restoreOnQuit.
 */
#include "app/HelperAppDelegate.hpp"

#include "app/PackageUpdateSource.hpp"
#include "system/Machine.hpp"
#include "system/host/BundleInfo.hpp"

#include <QuibxInterceptorKit/EventLoopGroup.hpp>
#include <cstdio>
#include <cstdlib>

namespace quibex {

namespace {

HelperModel::Options modelOptions(QtMainContext& mainContext, asio::any_io_executor backgroundExecutor,
                                  std::shared_ptr<Machine> machine) {
    // The main-thread executor is made from the Qt context and handed to the model together with
    // the background executor.
    HelperModel::Options options{QtMainExecutor(mainContext), std::move(backgroundExecutor)};
    options.machine = std::move(machine);
    return options;
}

// On a Linux desktop the helper comes from a package, so the package system is what knows of a
// newer one; the simulated Mac has no update feed at all.
std::optional<UpdateSource> packageSystem(const Machine& machine) {
    if (!machine.updatesThroughPackages())
        return std::nullopt;
    // Only when the machine says updates come through packages; otherwise the updater gets no
    // source.
    return packageUpdateSource(PackageCheck::forThisSystem());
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
                                                         // std::_Exit skips destructors and atexit handlers,
                                                         // so buffered stdio output is flushed by hand first,
                                                         // after the proxy setting has been put back.
                                                         std::fflush(nullptr);
                                                         std::_Exit(0);
                                                     });
}

void HelperAppDelegate::applicationWillTerminate() {
    m_model.restoreOnQuit();
}

} // namespace quibex
