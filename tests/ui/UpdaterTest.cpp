#include "ui/Updater.hpp"

#include "support/TemporaryHome.hpp"
#include "system/platform/BundleInfo.hpp"
#include "system/platform/Locations.hpp"
#include "ui/CheckForUpdatesCommand.hpp"

#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(Updater, StartsTheUpdaterOnlyWithANonEmptyPublicKeyText) {
    testing::TemporaryHome home;
    auto check = [&](const char* content, bool expected) {
        auto file = home.path() / "Info.json";
        if (content)
            testing::writeFile(file, content);
        else
            std::filesystem::remove(file);
        EXPECT_EQ(Updater::startFlag(file), expected) << (content ? content : "(no file)");
        Updater updater(file);
        EXPECT_EQ(updater.controller().startedUpdater(), expected) << (content ? content : "(no file)");
    };
    check(nullptr, false);
    check("{}", false);
    check(R"({"QBXUpdatePublicKey": ""})", false);
    check(R"({"QBXUpdatePublicKey": 42})", false);
    check(R"({"QBXUpdatePublicKey": null})", false);
    check("not json", false);
    check(R"({"QBXUpdatePublicKey": "pfC3WV4aXrZkJ0SmtpDcyV0hUfWB9C7R"})", true);
    EXPECT_FALSE(Updater::startFlag({}));
}

TEST(Updater, ReadsTheBundlesInformationFile) {
    testing::TemporaryHome home;
    auto bundle = home.path() / "Quibex Helper.app";
    testing::writeFile(bundle / "Contents" / "Info.json", R"({"QBXUpdatePublicKey": "key"})");
    home.setEnvironment("QUIBEX_HELPER_BUNDLE", bundle.string());
    const std::filesystem::path infoFile = BundleInfo::file(Locations::fromEnvironment().bundleDir);
    EXPECT_EQ(infoFile, bundle / "Contents" / "Info.json");
    Updater updater(infoFile);
    EXPECT_TRUE(updater.controller().startedUpdater());
}

TEST(Updater, CommandIsDisabledUntilTheControllerSaysACheckCanStart) {
    for (bool start : {false, true}) {
        testing::TemporaryHome home;
        auto file = home.path() / "Info.json";
        testing::writeFile(file, start ? R"({"QBXUpdatePublicKey": "key"})" : "{}");
        Updater updater(file);
        CheckForUpdatesCommand command(updater);
        EXPECT_EQ(command.text().toStdString(), "Check for Updates\u2026");
        EXPECT_FALSE(updater.canCheckForUpdates());
        EXPECT_FALSE(command.isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); })) << "start " << start;
        EXPECT_TRUE(updater.canCheckForUpdates());
    }
}

TEST(Updater, UserCheckShowsTheControllersDialogAndBlocksASecondCheck) {
    Updater updater(std::filesystem::path{});
    CheckForUpdatesCommand command(updater);
    ASSERT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));

    command.trigger();
    QMessageBox* dialog = updater.controller().dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->text().toStdString(), "You're up to date.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !command.isEnabled(); }));

    dialog->accept();
    EXPECT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));
}

} // namespace
} // namespace quibex
