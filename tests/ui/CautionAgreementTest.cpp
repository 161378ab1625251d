// What the window shows on a change's row before anything happens is what the activity log carries
// when the model makes that change: the same caution badges in the same order, on either machine. The
// rows are those of a real changes list over a real model; the entries are those the model logs when
// it then routes, installs on a Simulator, trusts and links the command. A row whose change this
// machine can't make shows no badges, and then nothing is logged either.

#include "ModelHarness.hpp"
#include "app/MachineChoice.hpp"
#include "ui/CautionLabels.hpp"
#include "ui/ChangeRow.hpp"
#include "ui/ChangesList.hpp"
#include "system/desktop/DesktopSession.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace quibex {

// A badge by its words, in a failure's message.
static void PrintTo(Caution caution, std::ostream* stream) {
    *stream << CautionLabels::text(caution).toStdString();
}

namespace testing {
namespace {

using Kind = ActivityLog::Entry::State::Kind;

class CautionAgreement : public ModelHarness, public ::testing::WithParamInterface<MachineKind> {
protected:
    void SetUp() override {
        if (GetParam() == MachineKind::linuxDesktop) {
            // GNOME's proxy setting in a keyfile of the temporary HOME, reached without a session bus.
            home.setEnvironment("GSETTINGS_BACKEND", "keyfile");
            home.unsetEnvironment("DBUS_SESSION_BUS_ADDRESS");
            DesktopSession session = DesktopSession::fromEnvironment();
            session.currentDesktop = "GNOME";
            session.desktopSession.clear();
            session.kdeFullSession = false;
            session.sessionBus = false;
            machineForModel = makeMachine(MachineKind::linuxDesktop, locations, session);
        }
        createConnectedModel(peer);
    }

    // The actions `step` makes the model log, as entries that ran (notes are no actions).
    std::vector<ActivityLog::Entry> actionsOf(const std::function<void()>& step) {
        const std::size_t before = model->activity.entries().size();
        step();
        std::vector<ActivityLog::Entry> actions;
        const auto& entries = model->activity.entries();
        for (std::size_t index = before; index < entries.size(); ++index)
            if (entries[index].state.kind != Kind::note)
                actions.push_back(entries[index]);
        return actions;
    }

    InProcessPeer peer;
};

// What the change of a row comes to on the desktop, which has no Simulators and whose administrator is a
// real prompt, not raised from a test.
enum class OnDesktop { changes, changesNothing, notRun };

struct RowStep {
    const char* row; // the row's name in the changes list
    const char* what;
    std::function<void()> run;
    // Badges the action's entry adds to the row's, at its end: making the link asks the administrator.
    std::vector<Caution> addedWhenMade;
    OnDesktop onDesktop;
};

const InterceptorConfiguration routing{
    true, "127.0.0.1", 18082, "http://127.0.0.1:18082/proxy.pac", {"api.example.com"}};

TEST_P(CautionAgreement, EveryRowShowsTheBadgesItsActionLogs) {
    ChangesList list(*model);
    const std::vector<RowStep> steps{
        {"proxyRow",
         "routing on",
         [this] { await(model->pairing().handle(InterceptorMessage::Configuration{routing})); },
         {},
         OnDesktop::changes},
        {"simulatorRow",
         "a Simulator found while routing, with the certificate",
         [this] {
             await(model->pairing().handle(InterceptorMessage::Certificate{certificatePem()}));
             await(model->simulatorWatch().refresh());
         },
         {},
         OnDesktop::changesNothing},
        {"keychainRow", "trust", [this] { await(model->trust().trust()); }, {}, OnDesktop::changes},
        {"toolRow",
         "the command's link",
         [this] { await(model->tool().install()); },
         {Caution::password},
         OnDesktop::notRun},
    };
    for (const RowStep& step : steps) {
        SCOPED_TRACE(std::string(step.row) + ", " + step.what);
        const bool desktop = GetParam() == MachineKind::linuxDesktop;
        if (desktop && step.onDesktop == OnDesktop::notRun)
            continue;
        const bool changes = !desktop || step.onDesktop == OnDesktop::changes;
        auto* row = list.findChild<ChangeRowView*>(step.row);
        ASSERT_NE(nullptr, row);
        const std::vector<Caution> shown = row->cautions();
        const std::vector<ActivityLog::Entry> logged = actionsOf(step.run);
        if (!changes) {
            EXPECT_TRUE(shown.empty()) << "badges on a row whose change this machine can't make";
            EXPECT_TRUE(logged.empty()) << "a change the row said nothing of: " << logged.front().title;
            continue;
        }
        ASSERT_FALSE(shown.empty()) << "a change made without a badge shown before";
        ASSERT_EQ(1u, logged.size()) << "one action for the row";
        EXPECT_NE(Kind::running, logged.front().state.kind) << logged.front().title;
        std::vector<Caution> expected = shown;
        expected.insert(expected.end(), step.addedWhenMade.begin(), step.addedWhenMade.end());
        EXPECT_EQ(expected, logged.front().cautions) << logged.front().title;
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, CautionAgreement,
                         ::testing::Values(MachineKind::simulatedMac, MachineKind::linuxDesktop),
                         [](const auto& row) {
                             return std::string(row.param == MachineKind::simulatedMac ? "SimulatedMac"
                                                                                         : "LinuxDesktop");
                         });

} // namespace
} // namespace testing
} // namespace quibex
