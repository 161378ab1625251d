#pragma once
// The application shell around the model: owns the one HelperModel and the Updater for the life of the
// process, turns the termination signals into an orderly exit, and puts the proxy setting back on every
// orderly exit. Main thread only.

#include "app/QtMainExecutor.hpp"
#include "app/TerminationSignals.hpp"
#include "model/BackgroundWork.hpp"
#include "model/HelperModel.hpp"
#include "model/ModelOptions.hpp"
#include "ui/Updater.hpp"

#include <memory>

namespace quibex {

class HelperAppDelegate {
public:
    HelperAppDelegate(QtMainContext& mainContext, asio::any_io_executor backgroundExecutor,
                      std::shared_ptr<Machine> machine);

    HelperModel& model() { return m_model; }
    Updater& updater() { return *m_updater; }

    // Installs the handlers for SIGTERM, SIGINT and SIGHUP.
    void applicationDidFinishLaunching();
    // The normal quit path (menu, closing the window, the session ending).
    void applicationWillTerminate();

private:
    QtMainContext& m_mainContext;
    HelperModel m_model;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<TerminationSignals> m_signals;
};

} // namespace quibex
