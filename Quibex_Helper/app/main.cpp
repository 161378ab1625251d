// The helper's entry point: a watchdog run with "--restore-if-orphaned", otherwise the application.

#include "app/HelperAppDelegate.hpp"
#include "app/HelperFolder.hpp"
#include "app/LaunchArguments.hpp"
#include "app/OrphanRecovery.hpp"
#include "app/ShowRequestListener.hpp"
#include "model/MainThread.hpp"
#include "system/Machine.hpp"
#include "system/PidFile.hpp"
#include "system/platform/InstanceLock.hpp"
#include "system/platform/ShowRequest.hpp"
#include "system/platform/SystemLog.hpp"
#include "ui/StatusWindow.hpp"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char* argv[]) {
    using namespace quibex;
    std::vector<std::string> arguments(argv, argv + argc);
    // The machine and every location are settled here, once, before any thread exists.
    const std::shared_ptr<Machine> machine =
        makeMachine(simulatedMacRequested() ? Machine::Kind::simulatedMac : Machine::Kind::linuxDesktop,
                    Locations::fromEnvironment(), DesktopSession::fromEnvironment());
    SystemLog::chooseFromEnvironment();
    if (LaunchArguments::selectsRestoreRun(arguments))
        restoreIfOrphaned(*machine);

    // One helper per user: a second start shows the running helper's window and leaves everything
    // (pid file, proxy setting, model) to it.
    const std::filesystem::path showSocket = machine->locations().helperFolder / "helper.socket";
    std::unique_ptr<InstanceLock> instance;
    if (InstanceLock::acquire(machine->locations().helperFolder / "helper.lock", instance) ==
        InstanceLock::Outcome::heldByAnother) {
        ShowRequest::send(showSocket, std::chrono::seconds(5));
        return 0;
    }

    TerminationSignals::blockUntilHandled();
    prepareHelperFolder(machine->locations());
    PidFile::write(machine->locations().pidFile);

    QApplication application(argc, argv);
    QApplication::setApplicationName("Quibex Helper");
    QApplication::setApplicationDisplayName("Quibex Helper");
    QApplication::setOrganizationDomain("quietharbor.com");
    // Wayland compositors and docks match the window to its menu entry by this name.
    QApplication::setDesktopFileName("com.quietharbor.QuibxHelper");
    QApplication::setQuitOnLastWindowClosed(true);
    MainThread::bindToCurrentThread();

    QtMainContext mainContext;
    BackgroundPool background;
    HelperAppDelegate delegate(mainContext, background.executor(), machine);
    StatusWindow window(delegate.model(), delegate.updater());
    window.show();
    ShowRequestListener showRequests(showSocket, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    delegate.applicationDidFinishLaunching();

    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&delegate] { delegate.applicationWillTerminate(); });
    application.exec();

    // Background threads may still be inside a command; the model and the OS are done with them.
    std::fflush(nullptr);
    ::_exit(0);
}
