#include "system/formats/ProxyChangePlan.hpp"

namespace quibex {
namespace {

// The keys the user has changed since the helper's change was read back.
struct UsersChanges {
    bool mode;
    bool url;
};

UsersChanges usersChanges(const ProxyValues& wrote, const ProxyValues& now) {
    // An address only matters with the automatic proxy on: a new one means the user set the whole
    // setting up again, whatever its mode says.
    const bool url = now.url != wrote.url;
    return {url || now.mode != wrote.mode, url};
}

KeyTarget towards(const std::optional<std::string>& target, const std::optional<std::string>& now) {
    return target == now ? KeyTarget() : KeyTarget(target);
}

} // namespace

std::string_view phaseName(ChangePhase phase) {
    switch (phase) {
    case ChangePhase::changing:
        return "changing";
    case ChangePhase::routed:
        return "routed";
    case ChangePhase::puttingBack:
        return "puttingBack";
    }
    return "changing";
}

ChangePhase phaseNamed(std::string_view name) {
    for (ChangePhase phase : {ChangePhase::routed, ChangePhase::puttingBack})
        if (phaseName(phase) == name)
            return phase;
    return ChangePhase::changing;
}

PutBackPlan planPutBack(const ProxyValues& original, const ProxyValues& wrote, ChangePhase phase,
                        const ProxyValues& now) {
    PutBackPlan plan;
    if (phase != ChangePhase::routed) {
        plan.mode = towards(original.mode, now.mode);
        plan.url = towards(original.url, now.url);
        return plan;
    }
    const UsersChanges changed = usersChanges(wrote, now);
    if (!changed.mode)
        plan.mode = towards(original.mode, now.mode);
    if (!changed.url)
        plan.url = towards(original.url, now.url);
    // Kept only where the user's value differs from the original: one set back by hand is no choice
    // to tell about.
    plan.usersSettingKept =
        (changed.mode && now.mode != original.mode) || (changed.url && now.url != original.url);
    return plan;
}

ProxyValues originalForNextChange(const ProxyValues& original, const ProxyValues& wrote, ChangePhase phase,
                                  const ProxyValues& now) {
    if (phase != ChangePhase::routed)
        return original;
    const UsersChanges changed = usersChanges(wrote, now);
    return {changed.mode ? now.mode : original.mode, changed.url ? now.url : original.url};
}

} // namespace quibex
