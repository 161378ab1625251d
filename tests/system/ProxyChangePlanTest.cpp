/*
 * Runs the proxy put-back planning functions with one fixed recorded original and one fixed
 * setting the helper wrote, so each case differs only in the recorded phase and the values found
 * now. The table test checks planPutBack key by key. The next test checks which values
 * originalForNextChange records for a later change. The last checks that phase names convert both
 * ways and that an unrecognised name reads as an unfinished change.
 */
#include "system/formats/ProxyChangePlan.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

using Value = std::optional<std::string>;

// The user's setting as recorded before routing; several cases below expect the put-back to write
// its URL.
const ProxyValues original{"manual", "http://wpad.corp.example/p.pac"};
// The setting the helper writes while routing; a key still holding this value is treated as the
// helper's, not the user's.
const ProxyValues wrote{"auto", "http://127.0.0.1:9999/quibex.pac"};

// What putting back writes, for each state the setting can be found in.
TEST(ProxyChangePlan, PutsBackWhatTheHelperWroteAndKeepsWhatTheUserChangedKeyByKey) {
    // One state the setting can be found in, and the expected plan: mode and url are what the
    // put-back writes to each key, and an empty target leaves that key as found.
    struct Case {
        const char* name;
        ChangePhase phase;
        ProxyValues now;
        KeyTarget mode;
        KeyTarget url;
        bool kept;
    };
    // For example, the second case finds {"none", wrote.url} after routing: the mode is left as
    // the user's "none", the URL is rewritten to original.url, and the plan reports the user's
    // setting kept.
    const Case cases[] = {
        {"routed and left alone", ChangePhase::routed, wrote, Value("manual"), original.url, false},
        {"the user changed only the mode", ChangePhase::routed, {"none", wrote.url}, {}, original.url, true},
        {"the user switched back to their own mode",
         ChangePhase::routed,
         {"manual", wrote.url},
         {},
         original.url,
         false},
        {"the user picked their own PAC file on this computer",
         ChangePhase::routed,
         {"auto", "http://127.0.0.1:8099/mine.pac"},
         {},
         {},
         true},
        {"the user picked their previous address again",
         ChangePhase::routed,
         {"auto", original.url},
         {},
         {},
         true},
        {"the user put everything back by hand", ChangePhase::routed, original, {}, {}, false},
        {"the change was cut short after the address",
         ChangePhase::changing,
         {"manual", wrote.url},
         {},
         original.url,
         false},
        {"the change was cut short before any write", ChangePhase::changing, original, {}, {}, false},
        {"a put-back was cut short after the address",
         ChangePhase::puttingBack,
         {"auto", original.url},
         Value("manual"),
         {},
         false},
        {"a put-back failed on a setting the tool emptied",
         ChangePhase::puttingBack,
         {"none", std::nullopt},
         Value("manual"),
         original.url,
         false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The last case finds the URL emptied during an unfinished put-back; both keys are still
        // written, and the expected URL is the original.
        const PutBackPlan plan = planPutBack(original, wrote, item.phase, item.now);
        EXPECT_EQ(item.mode, plan.mode);
        EXPECT_EQ(item.url, plan.url);
        EXPECT_EQ(item.kept, plan.usersSettingKept);
    }
}

// Routing again to a new address: what the user chose meanwhile becomes what routing off puts back.
TEST(ProxyChangePlan, ANewChangeRecordsTheUsersLaterChoiceButNeverTheHelpersOwnState) {
    // Nothing moved since routing, so the helper's own values must not become the new original;
    // the recorded one carries over.
    EXPECT_EQ(original, originalForNextChange(original, wrote, ChangePhase::routed, wrote));
    // Only the mode changed: the new original takes the user's "none" but the recorded URL,
    // because the URL found is still the helper's.
    EXPECT_EQ((ProxyValues{"none", original.url}),
              originalForNextChange(original, wrote, ChangePhase::routed, {"none", wrote.url}));
    // Both keys differ from what the helper wrote, so both become the original for the next
    // change.
    EXPECT_EQ((ProxyValues{"auto", "http://other/p.pac"}),
              originalForNextChange(original, wrote, ChangePhase::routed, {"auto", "http://other/p.pac"}));
    // A change or put-back of the helper's own that didn't finish left that state, not the user.
    EXPECT_EQ(original, originalForNextChange(original, wrote, ChangePhase::changing, {"manual", wrote.url}));
    EXPECT_EQ(original,
              originalForNextChange(original, wrote, ChangePhase::puttingBack, {"auto", original.url}));
}

TEST(ProxyChangePlan, PhasesHaveStableNamesAndAnUnknownOneIsAnUnfinishedChange) {
    for (ChangePhase phase : {ChangePhase::changing, ChangePhase::routed, ChangePhase::puttingBack})
        EXPECT_EQ(phase, phaseNamed(phaseName(phase)));
    EXPECT_EQ("puttingBack", phaseName(ChangePhase::puttingBack));
    // "verifying" is none of the three names, and it must read as changing, the phase of an
    // unfinished change.
    EXPECT_EQ(ChangePhase::changing, phaseNamed("verifying"));
}

} // namespace
} // namespace quibex
