// The helper's entry point: a watchdog run with "--restore-if-orphaned", otherwise the application.

#include "app/DesktopNotifier.hpp"
#include "app/DisplayProbe.hpp"
#include "app/HelperAppDelegate.hpp"
#include "app/HelperFolder.hpp"
#include "app/LaunchArguments.hpp"
#include "app/MachineChoice.hpp"
#include "app/MenuConvention.hpp"
#include "app/OrphanRecovery.hpp"
#include "app/ShowRequestListener.hpp"
#include "app/WindowActivation.hpp"
#include "model/MainThread.hpp"
#include "system/Machine.hpp"
#include "system/PidFile.hpp"
#include "system/host/InstanceLock.hpp"
#include "system/host/ShowRequest.hpp"
#include "system/host/SystemLog.hpp"
#include "ui/HiddenMnemonicStyle.hpp"
#include "ui/StatusWindow.hpp"

#include <QApplication>
#include <QStyle>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    using namespace quibex;
    std::vector<std::string> arguments(argv, argv + argc);
    const bool restoreRun = LaunchArguments::selectsRestoreRun(arguments);
    // Answered before anything of the helper starts: no display needed, no file written.
    LaunchArguments::Launch launch;
    if (!restoreRun) {
        launch = LaunchArguments::parse(arguments);
        switch (launch.action) {
        case LaunchArguments::Launch::Action::help:
            std::fputs(LaunchArguments::helpText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case LaunchArguments::Launch::Action::version:
            std::fputs(LaunchArguments::versionText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case LaunchArguments::Launch::Action::usageError:
            std::fputs(LaunchArguments::usageErrorLine(launch).c_str(), stderr);
            return 2;
        case LaunchArguments::Launch::Action::run:
            break;
        }
    }

    // The machine and every location are settled here, once, before any thread exists. A restore run
    // looks in the folder its login entry names, which the session's environment may not lead to.
    Locations locations = Locations::fromEnvironment();
    if (restoreRun)
        if (const std::optional<std::string> folder = LaunchArguments::restoreHelperFolder(arguments))
            locations = locations.inHelperFolder(*folder);
    const MachineKind machineKind = simulatedMacRequested() ? MachineKind::simulatedMac : MachineKind::linuxDesktop;
    const std::shared_ptr<Machine> machine = makeMachine(machineKind, std::move(locations));
    SystemLog::chooseFromEnvironment();
    if (restoreRun)
        restoreIfOrphaned(*machine);

    // Without a display the toolkit would abort; a setting an earlier run left behind still goes back
    // first, as the start-up restore would have put it back.
    const auto environment = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    if (!LaunchArguments::hasDisplay(launch, environment)) {
        restoreLeftoverIfOrphaned(*machine);
        std::fputs(LaunchArguments::noDisplayLine(launch, environment).c_str(), stderr);
        std::fflush(nullptr);
        return 1;
    }

    // A display that is named but can't be opened (a stale DISPLAY, a compositor that has ended) is
    // found here, before the toolkit aborts on it, and the toolkit starts on the one that opened.
    const DisplayProbe::Result display = DisplayProbe::probe(launch, environment);
    if (!display.platform) {
        restoreLeftoverIfOrphaned(*machine);
        std::fputs(DisplayProbe::cannotOpenLine(display).c_str(), stderr);
        std::fflush(nullptr);
        return 1;
    }
    if (launch.platform.empty() || launch.platform != *display.platform) {
        launch.toolkitArguments.push_back("-platform");
        launch.toolkitArguments.push_back(*display.platform);
    }

    // One helper per user: a second start shows the running helper's window and leaves everything
    // (pid file, proxy setting, model) to it. A folder the lock can't be kept in stops the start, so
    // two helpers never run side by side.
    std::unique_ptr<InstanceLock> instance;
    std::string lockProblem;
    switch (InstanceLock::acquire(machine->locations().instanceLockFile, instance, &lockProblem)) {
    case InstanceLock::Outcome::heldByAnother:
        // Said on the terminal it was started from, which otherwise would seem to have done nothing.
        // The token the launcher gave this start lets the running helper's window take the focus.
        if (ShowRequest::send(machine->locations().showSocket, std::chrono::seconds(5),
                              {WindowActivation::tokenFromEnvironment(environment)}))
            std::printf("%s: Quibex Helper is already running; its window is now in front.\n",
                        LaunchArguments::commandName);
        else
            std::printf("%s: Quibex Helper is already running, but did not answer the request to show its "
                        "window.\n",
                        LaunchArguments::commandName);
        return 0;
    case InstanceLock::Outcome::unavailable:
        std::fprintf(stderr, "%s: can't keep one helper per user: %s\n", LaunchArguments::commandName,
                     lockProblem.c_str());
        return 1;
    case InstanceLock::Outcome::held:
        break;
    }

    TerminationSignals::blockUntilHandled();
    prepareHelperFolder(machine->locations());
    PidFile::write(machine->locations().pidFile);

    // The toolkit keeps its arguments for its whole life.
    std::vector<char*> toolkitArgv;
    for (std::string& argument : launch.toolkitArguments)
        toolkitArgv.push_back(argument.data());
    toolkitArgv.push_back(nullptr);
    int toolkitArgc = static_cast<int>(toolkitArgv.size()) - 1;
    QApplication application(toolkitArgc, toolkitArgv.data());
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
    const MenuLayout menuLayout = menuLayoutFor(machineKind, environment("XDG_CURRENT_DESKTOP"));
    if (menuLayout == MenuLayout::applicationMenu)
        QApplication::setStyle(new HiddenMnemonicStyle(QApplication::style()->name()));
    StatusWindow window(delegate.model(), delegate.updater(), menuLayout);
    window.rememberHeightIn(
        QString::fromStdString((machine->locations().settingsFile.parent_path() / "window.ini").string()));
    window.show();
    ShowRequestListener showRequests(
        machine->locations().showSocket, [&window](std::optional<std::string> token) {
            WindowActivation::raiseWith(token, [&window] { window.bringToFront(); });
        });
    if (machineKind == MachineKind::linuxDesktop) {
        DesktopNotifier::Options notifying;
        notifying.windowIsActive = [&window] { return window.isActiveWindow(); };
        notifying.show = [&window](std::optional<Uuid> entry, std::optional<std::string> token) {
            WindowActivation::raiseWith(token, [&window, entry] { window.bringToFront(entry); });
        };
        DesktopNotifier::startOnSession(delegate.model(), &window, std::move(notifying));
    }
    delegate.applicationDidFinishLaunching();

    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&delegate] { delegate.applicationWillTerminate(); });
    application.exec();

    // Background threads may still be inside a command; the model and the OS are done with them.
    std::fflush(nullptr);
    std::_Exit(0);
}
