// The window names the machine in the model's words: under the simulated Mac every badge of a setting
// change says "Changes a Mac setting" as it always has; under the Linux desktop it names this computer,
// on the change rows and on the activity rows alike, drawn and read out the same.

#include "UiModelFixture.hpp"
#include "app/MachineChoice.hpp"
#include "ui/ActivityRow.hpp"
#include "ui/CautionLabels.hpp"
#include "ui/ChangeRow.hpp"
#include "ui/StatusView.hpp"
#include "system/desktop/DesktopSession.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace quibex {
namespace {

struct MachineCase {
    const char* name;
    MachineKind kind;
    const char* settingBadge;
};

class MachineWordsView : public ::testing::TestWithParam<MachineCase> {};

TEST_P(MachineWordsView, TheSettingBadgeNamesTheMachineOnEveryRow) {
    testing::TemporaryHome home;
    QtMainContext context;
    BackgroundPool background{1};
    auto owned = testing::widgetTestModel(
        context, background,
        makeMachine(GetParam().kind, Locations::underHome(home.path()), DesktopSession{}));
    HelperModel& model = *owned;
    const QString badge = QString::fromUtf8(GetParam().settingBadge);
    {
        StatusView view(model);
        view.show();
        for (const char* row : {"proxyRow", "keychainRow"}) {
            auto* cautions = view.findChild<ChangeRowView*>(row)->findChild<CautionLabels*>("changeCautions");
            ASSERT_NE(nullptr, cautions) << row;
            if (std::string(row) == "proxyRow" && model.proxyUnavailable()) {
                // A desktop without a proxy setting the helper can change: the row changes nothing.
                EXPECT_TRUE(cautions->cautions().empty());
                continue;
            }
            ASSERT_EQ(Caution::macSetting, cautions->cautions().front()) << row;
            EXPECT_EQ(badge.toStdString(), cautions->badgeText(Caution::macSetting).toStdString()) << row;
            EXPECT_TRUE(cautions->accessibleName().startsWith(badge + ", "))
                << cautions->accessibleName().toStdString();
            const auto areas = cautions->badgeAreas();
            ASSERT_FALSE(areas.empty()) << row;
            EXPECT_GE(areas.front().text.width(), cautions->fontMetrics().horizontalAdvance(badge))
                << "the badge is as wide as the words it draws";
        }

        model.activity.append(ActivityLog::Entry("Pointing at Quibex", std::nullopt,
                                                 {Caution::macSetting, Caution::undoneOnQuit},
                                                 ActivityLog::Entry::State::done()));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        CautionLabels* logged = nullptr;
        for (auto* row : view.findChildren<ActivityRow*>())
            if (row->entry().title == "Pointing at Quibex")
                logged = row->findChild<CautionLabels*>("activityCautions");
        ASSERT_NE(nullptr, logged);
        EXPECT_EQ(badge.toStdString(), logged->badgeText(Caution::macSetting).toStdString());
        EXPECT_EQ((badge + ", " + CautionLabels::text(Caution::undoneOnQuit)).toStdString(),
                  logged->accessibleName().toStdString());
    }
    QCoreApplication::processEvents();
}

INSTANTIATE_TEST_SUITE_P(Machines, MachineWordsView,
                         ::testing::Values(MachineCase{"SimulatedMac", MachineKind::simulatedMac,
                                                       "Changes a Mac setting"},
                                           MachineCase{"LinuxDesktop", MachineKind::linuxDesktop,
                                                       "Changes a setting of this computer"}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace quibex
