#pragma once
// The notes that follow a change of the proxy setting: what came of it beyond done or failed.

#include <filesystem>
#include <optional>

namespace quibex {

class ModelContext;

// A damaged restore file set aside on the way (nothing when none was).
void noteSetAside(ModelContext& context, const std::optional<std::filesystem::path>& damagedFile);
// Said once when putting back found the user's own later setting and left it.
void noteUsersSettingKept(ModelContext& context, bool kept);

} // namespace quibex
