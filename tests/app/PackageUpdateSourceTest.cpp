// The window's update check on a packaged system: the host's package check against a stand-in
// apt-cache, its finding shown in the update dialog.

#include "app/PackageUpdateSource.hpp"

#include "support/TemporaryHome.hpp"
#include "ui/CheckForUpdatesCommand.hpp"
#include "ui/Updater.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(PackageUpdateSource, TheDialogShowsWhatAptSaid) {
    struct Case {
        const char* name;
        std::string aptCacheBody;
        std::string text;
        std::string informative;
    };
    const Case cases[] = {
        {"newer", "printf 'quibex-helper:\\n  Installed: 1.0.0\\n  Candidate: 1.2.0\\n'\n",
         "Quibex Helper 1.2.0 is available.",
         "You have 1.0.0. Update it with your system\u2019s software updater, or in a terminal: sudo apt "
         "install "
         "--only-upgrade quibex-helper"},
        {"failing", "echo 'E: Could not open lock file' >&2\nexit 100\n",
         "Quibex Helper couldn\u2019t check for updates.",
         "apt-cache ended with status 100: E: Could not open lock file"},
    };
    for (const Case& each : cases) {
        testing::TemporaryHome home;
        const auto script = home.path() / "apt-cache";
        testing::writeFile(script, "#!/bin/sh\n[ \"$*\" = \"policy -- quibex-helper\" ] || exit 4\n" +
                                       each.aptCacheBody);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        PackageCheck::Options options;
        options.askPackageKit = false;
        options.aptCache = script;
        Updater updater(std::filesystem::path{}, packageUpdateSource(options));
        CheckForUpdatesCommand command(updater);
        ASSERT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));
        command.trigger();
        QPointer<QMessageBox> dialog = updater.controller().dialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ("Asking the package system about quibex-helper.", dialog->informativeText().toStdString());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return dialog->text() != QStringLiteral("Checking for updates\u2026"); }, 10000));
        EXPECT_EQ(each.text, dialog->text().toStdString()) << each.name;
        EXPECT_EQ(each.informative, dialog->informativeText().toStdString()) << each.name;
        dialog->accept();
        EXPECT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }));
    }
}

} // namespace
} // namespace quibex
