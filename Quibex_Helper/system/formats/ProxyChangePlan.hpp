#pragma once
// What the helper's change of a proxy setting is and what putting it back writes, for every machine's
// setting alike: two keys, the mode (GNOME's none/manual/auto, KDE's ProxyType, the Mac's on/off) and
// the PAC address, each absent when the setting has none. Pure functions.
//
// A record holds the user's original values, the address the helper wrote and the phase of the
// helper's own change. A value is the helper's own only by equality with what it wrote, never by
// what it looks like. While a change or a put-back of the helper's own is under way (or was cut
// short or failed), putting back is unconditional: the setting is only in that state because of the
// helper. Once routed, the keys the user has changed since are theirs and stay as they are.

#include <optional>
#include <string>
#include <string_view>

namespace quibex {

struct ProxyValues {
    std::optional<std::string> mode;
    std::optional<std::string> url;
    bool operator==(const ProxyValues&) const = default;
};

// Where the helper's own change of a setting stands; recorded before each step, so a run that dies
// between two commands leaves a record saying what it was doing.
enum class ChangePhase {
    changing,    // the record is written; the setting is being pointed at the address
    routed,      // the setting was read back pointing at the address
    puttingBack, // the original is being written back
};

std::string_view phaseName(ChangePhase phase);
// A name this release doesn't know (a newer one's) counts as an unfinished change of the helper's own.
ChangePhase phaseNamed(std::string_view name);

// The helper's own change as a record keeps it: its phase and the exact PAC address it wrote.
// Records of releases that kept neither have none.
struct OwnChange {
    ChangePhase phase = ChangePhase::changing;
    std::string wrote;
    bool operator==(const OwnChange&) const = default;
};

// The value a key is to get: nothing leaves it as it is.
using KeyTarget = std::optional<std::optional<std::string>>;

struct PutBackPlan {
    KeyTarget mode;
    KeyTarget url;
    // A key the user changed since the helper's change is kept as they left it.
    bool usersSettingKept = false;
    bool writesNothing() const { return !mode && !url; }
};

// What putting back writes, given the setting `now`. `wrote` is what the helper's change writes
// (the backend's automatic mode and the PAC address). Changing or putting back: every key goes back
// to the original. Routed: a key still holding what the helper wrote goes back; a new address (the
// original one included) means the user set the setting up again, so both keys are theirs; a new
// mode alone is theirs while the address still goes back. Keys already at their target are left out.
PutBackPlan planPutBack(const ProxyValues& original, const ProxyValues& wrote, ChangePhase phase,
                        const ProxyValues& now);

// The original a new change records when a record already exists: once routed, what the user has
// changed since becomes the original (routing off then puts back their later choice); while the
// helper's own change or put-back is unfinished, the recorded original stands.
ProxyValues originalForNextChange(const ProxyValues& original, const ProxyValues& wrote, ChangePhase phase,
                                  const ProxyValues& now);

} // namespace quibex
