/*
 * Writes activity-log notes about how a proxy change or restore turned out, each naming the
 * machine through its texts. Both functions return without a note when there is nothing to report,
 * so callers may call them unconditionally.
 */
#include "model/ProxyChangeNotes.hpp"

#include "model/ModelContext.hpp"
#include "system/formats/MachineTexts.hpp"

namespace quibex {

void noteSetAside(ModelContext& context, const std::optional<std::filesystem::path>& damagedFile) {
    if (!damagedFile)
        return;
    // The machine's name appears twice in the detail, so it is read once here.
    const std::string& machine = context.texts().thisMachine;
    context.note("Kept a damaged restore file aside",
                 "The record of " + machine + "'s previous proxy setting couldn't be read, so it is kept as " +
                     damagedFile->string() + ". A proxy setting left pointing at " + machine +
                     " is turned off rather than taken for yours, and "
                     "the setting is recorded afresh before the next change.");
}

void noteUsersSettingKept(ModelContext& context, bool kept) {
    if (!kept)
        return;
    context.note("Kept the proxy setting you chose",
                 "The proxy setting of " + context.texts().thisMachine +
                     " was changed after the helper pointed it at Quibex, so the helper left your choice as it "
                     "is instead of putting back the earlier setting, and deleted its record of it.");
}

} // namespace quibex
