#pragma once
// A real HelperModel for widget tests: created in a temporary HOME, on Qt's event loop, without its
// long-running tasks, so a test drives its fields directly. Its machine is the simulated Mac. The quibex link
// goes into the temporary HOME's bin folder, and the bundle is a fake one there holding the tool script.

#include "app/MachineChoice.hpp"
#include "app/QtMainExecutor.hpp"
#include "model/BackgroundWork.hpp"
#include "model/HelperModel.hpp"
#include "model/ModelOptions.hpp"
#include "support/TemporaryHome.hpp"
#include "system/Machine.hpp"
#include "system/desktop/DesktopSession.hpp"

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace quibex::testing {

// A model for widget tests on `machine`, on Qt's event loop, without its long-running tasks.
inline std::unique_ptr<HelperModel> widgetTestModel(QtMainContext& context, BackgroundPool& background,
                                                    std::shared_ptr<Machine> machine) {
    HelperModel::Options options;
    options.mainExecutor = QtMainExecutor(context);
    options.backgroundExecutor = background.executor();
    options.startTasks = false;
    options.machine = std::move(machine);
    return std::make_unique<HelperModel>(std::move(options));
}

class UiModelFixture : public ::testing::Test {
protected:
    UiModelFixture() {
        namespace fs = std::filesystem;
        linkDirectory = home.path() / "bin";
        fs::create_directories(linkDirectory);
        bundle = home.path() / "Quibex Helper.app";
        fs::create_directories(bundle / "Contents" / "Resources");
        writeFile(bundle / "Contents" / "Resources" / "quibex", "#!/bin/sh\nexit 0\n");
        fs::permissions(bundle / "Contents" / "Resources" / "quibex", fs::perms::owner_all);
        // Told to the model's machine, not set in the environment: the background pool already runs.
        Locations locations = Locations::underHome(home.path());
        locations.linkDirectory = linkDirectory;
        locations.bundleDir = bundle;
        model = widgetTestModel(context, background,
                                makeMachine(MachineKind::simulatedMac, locations, DesktopSession{}));
    }

    ~UiModelFixture() override {
        // Let queued work of the model and the widgets finish before they go.
        QCoreApplication::processEvents();
    }

    TemporaryHome home;
    std::filesystem::path linkDirectory;
    std::filesystem::path bundle;
    QtMainContext context;
    BackgroundPool background{1};
    std::unique_ptr<HelperModel> model;
};

} // namespace quibex::testing
