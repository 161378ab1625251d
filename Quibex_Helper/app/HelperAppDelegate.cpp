#include "app/HelperAppDelegate.hpp"

#include <QuibxInterceptorKit/EventLoopGroup.hpp>
#include <cstdio>
#include <unistd.h>

namespace quibex {

HelperAppDelegate::HelperAppDelegate(QtMainContext& mainContext, asio::any_io_executor backgroundExecutor)
    : m_mainContext(mainContext),
      m_model(HelperModel::Options{QtMainExecutor(mainContext), std::move(backgroundExecutor)}),
      m_updater(std::make_unique<Updater>()) {}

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
