/*
 * Checks Observable's notification rules: set notifies only when the new value differs from the
 * held one, while modify and assign notify on every call. A Subscription stops its callback once
 * it is reset, including when it is reset from inside a notification round or outlives its field.
 */
#include "model/Observable.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

namespace quibex {
namespace {

TEST(Observable, NotifiesOnlyForAValueThatDiffers) {
    Observable<std::optional<std::string>> field;
    int notifications = 0;
    Subscription subscription = field.subscribe([&] { ++notifications; });

    field.set(std::nullopt);
    EXPECT_EQ(notifications, 0);
    field.set("PAC");
    field.set("PAC");
    EXPECT_EQ(notifications, 1);
    field.set(std::nullopt);
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(field.get(), std::nullopt);
}

TEST(Observable, InPlaceChangesAndAssignmentsNotifyEvenWhenNothingChanged) {
    Observable<std::set<std::string>> set;
    int notifications = 0;
    Subscription subscription = set.subscribe([&] { ++notifications; });

    // Erasing an absent key changes nothing, yet modify still counts one notification, and
    // assigning an empty set to an empty set counts the second.
    set.modify([](std::set<std::string>& value) { value.erase("absent"); });
    set.assign({});
    EXPECT_EQ(notifications, 2);
}

TEST(Observable, AnEndedSubscriptionHearsNothingAndMayOutliveItsField) {
    Subscription kept;
    int notifications = 0;
    {
        Observable<int> field(1);
        kept = field.subscribe([&] { ++notifications; });
        Subscription ended = field.subscribe([&] { notifications += 100; });
        ended.reset();
        field.set(2);
    }
    // Only kept's callback ran; ended was reset before set(2), so its 100 never counted.
    EXPECT_EQ(notifications, 1);
    kept.reset();
}

TEST(Observable, ASubscriberRemovedDuringANotificationIsNotCalledInThatRound) {
    Observable<int> field(0);
    int laterCalls = 0;
    Subscription later;
    // This callback resets later while set(1) is notifying, and the test expects later's callback
    // not to run in that same round.
    Subscription first = field.subscribe([&] { later.reset(); });
    later = field.subscribe([&] { ++laterCalls; });
    field.set(1);
    EXPECT_EQ(laterCalls, 0);
}

} // namespace
} // namespace quibex
