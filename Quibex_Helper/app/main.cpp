// The helper's entry point: a watchdog run with "--restore-if-orphaned", otherwise the application.

#include "app/HelperAppDelegate.hpp"
#include "app/LaunchArguments.hpp"
#include "app/OrphanRecovery.hpp"
#include "model/MainThread.hpp"
#include "system/Machine.hpp"
#include "system/PidFile.hpp"
#include "ui/StatusWindow.hpp"

#include <QApplication>
#include <cstdio>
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
    if (LaunchArguments::selectsRestoreRun(arguments))
        restoreIfOrphaned(*machine);

    TerminationSignals::blockUntilHandled();
    PidFile::write();

    QApplication application(argc, argv);
    QApplication::setApplicationName("Quibex Helper");
    QApplication::setApplicationDisplayName("Quibex Helper");
    QApplication::setOrganizationDomain("quietharbor.com");
    QApplication::setQuitOnLastWindowClosed(true);
    MainThread::bindToCurrentThread();

    QtMainContext mainContext;
    BackgroundPool background;
    HelperAppDelegate delegate(mainContext, background.executor(), machine);
    StatusWindow window(delegate.model(), delegate.updater());
    window.show();
    delegate.applicationDidFinishLaunching();

    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&delegate] { delegate.applicationWillTerminate(); });
    application.exec();

    // Background threads may still be inside a command; the model and the OS are done with them.
    std::fflush(nullptr);
    ::_exit(0);
}
