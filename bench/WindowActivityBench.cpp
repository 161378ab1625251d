// WindowActivityBench: the cost of a note in the window's activity list as the log fills.
//
//   WindowActivityBench [--notes=N]    # default 10000
//
// A HelperModel (without its long-running tasks, in a throw-away HOME) and its status window, shown
// on Qt's offscreen platform unless QT_QPA_PLATFORM names another. Notes are appended to the model's
// activity log as the model appends them; after each one the event loop takes one pass, as a flood of
// messages from the Quibex app would have it (the window lays out and paints at most once a frame).
// It prints the mean time per note for each stretch of the run (the first 300 fill the log; from
// then on each note also drops the oldest row), as wall time and as the CPU time of the main thread
// (which other load on the machine disturbs less), and then notes in bursts of 100 per pass.
// The goal: under 50 µs per note, the same with 1 row as with 300.

#include "CountFlag.hpp"
#include "app/MachineChoice.hpp"
#include "app/QtMainExecutor.hpp"
#include "model/ActivityLog.hpp"
#include "model/BackgroundWork.hpp"
#include "model/HelperModel.hpp"
#include "model/ModelOptions.hpp"
#include "model/MainThread.hpp"
#include "ui/StatusWindow.hpp"
#include "ui/Updater.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <time.h>
#include <vector>

using namespace quibex;

namespace {

using Clock = std::chrono::steady_clock;
using Entry = ActivityLog::Entry;
using State = ActivityLog::Entry::State;

double microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

// The CPU time of this thread: the window's work, whatever else the machine is busy with.
Clock::duration threadCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct Spent {
    Clock::duration wall{};
    Clock::duration cpu{};
};

// Appends `count` notes, `perPass` of them before each pass of the event loop; returns the time.
Spent appendNotes(ActivityLog& log, std::size_t first, std::size_t count, std::size_t perPass) {
    auto start = Clock::now();
    auto startCpu = threadCpuTime();
    for (std::size_t index = 0; index < count; ++index) {
        log.append(
            Entry("Waiting for you to allow the connection in Quibex (" + std::to_string(first + index) + ")",
                  std::nullopt, {}, State::note()));
        if ((index + 1) % perPass == 0 || index + 1 == count)
            QCoreApplication::processEvents();
    }
    return {Clock::now() - start, threadCpuTime() - startCpu};
}

} // namespace

int main(int argc, char** argv) {
    std::size_t notes = 10000;
    for (int index = 1; index < argc; ++index)
        if (bench::readCountFlag(argv[index], "--notes=", notes) == bench::CountFlag::invalid)
            return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "WindowActivityBench: cannot make a temporary HOME\n");
        return 1;
    }
    QDir homeDir(home.path());
    homeDir.mkpath("bin");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", homeDir.filePath(".local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", homeDir.filePath(".config").toUtf8());
    qputenv("QUIBEX_HELPER_LINK_DIR", homeDir.filePath("bin").toUtf8());
    qputenv("QUIBEX_SYSTEM_LOG", "stderr");

    MainThread::bindToCurrentThread();
    QtMainContext context;
    BackgroundPool background(1);
    HelperModel::Options options;
    options.mainExecutor = QtMainExecutor(context);
    options.backgroundExecutor = background.executor();
    options.startTasks = false;
    // The simulated Mac, as the demo runs it, with every location read from the environment set above.
    options.machine = makeMachine(MachineKind::simulatedMac, Locations::fromEnvironment());
    HelperModel model(std::move(options));
    Updater updater(std::filesystem::path{});
    StatusWindow window(model, updater);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "WindowActivityBench: the window was not shown\n");
        return 1;
    }
    ActivityLog& log = model.activity;
    log.clear();
    QTest::qWait(300);

    std::printf("%zu notes, one pass of the event loop after each\n",
                notes);
    std::printf("%-18s %8s %14s %14s\n", "notes", "rows", "us/note wall", "us/note cpu");
    // The stretches: the log filling (1-300), then blocks of 1000 (or a tenth of the run).
    std::vector<std::size_t> edges{0, std::min<std::size_t>(notes, ActivityLog::defaultCapacity)};
    std::size_t block = std::max<std::size_t>(1, std::min<std::size_t>(1000, notes / 10));
    while (edges.back() < notes)
        edges.push_back(std::min(notes, edges.back() + block));
    double slowest = 0;
    double fastest = 1e300;
    Spent total;
    for (std::size_t stretch = 0; stretch + 1 < edges.size(); ++stretch) {
        std::size_t count = edges[stretch + 1] - edges[stretch];
        if (count == 0)
            continue;
        Spent spent = appendNotes(log, edges[stretch], count, 1);
        total.wall += spent.wall;
        total.cpu += spent.cpu;
        double perNote = microseconds(spent.cpu) / static_cast<double>(count);
        if (edges[stretch] >= ActivityLog::defaultCapacity) {
            slowest = std::max(slowest, perNote);
            fastest = std::min(fastest, perNote);
        }
        char range[32];
        std::snprintf(range, sizeof range, "%zu-%zu", edges[stretch] + 1, edges[stretch + 1]);
        std::printf("%-18s %8zu %14.1f %14.1f\n", range, log.entries().size(),
                    microseconds(spent.wall) / static_cast<double>(count), perNote);
    }
    std::printf("mean %.1f us/note wall, %.1f us/note cpu over %zu notes",
                microseconds(total.wall) / static_cast<double>(notes),
                microseconds(total.cpu) / static_cast<double>(notes), notes);
    if (slowest > 0)
        std::printf("; with the log full, the slowest stretch costs %.2fx the cpu of the fastest",
                    slowest / fastest);
    std::printf(" (goal: under 50 us/note)\n");

    std::size_t burst = 100;
    std::size_t burstNotes = std::max<std::size_t>(burst, notes / 10);
    Spent spent = appendNotes(log, notes, burstNotes, burst);
    std::printf("%zu notes in bursts of %zu per pass: %.1f us/note wall, %.1f us/note cpu\n", burstNotes,
                burst, microseconds(spent.wall) / static_cast<double>(burstNotes),
                microseconds(spent.cpu) / static_cast<double>(burstNotes));
    window.hide();
    return 0;
}
