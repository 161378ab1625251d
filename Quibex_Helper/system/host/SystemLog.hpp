#pragma once
// The system log: the few events that happen outside the window's reach. Lines go to journald under
// the identifier "com.quietharbor.QuibxHelper" with a category field; without journald (or with
// QUIBEX_SYSTEM_LOG=stderr) they go to standard error as one line each.

#include <string_view>

namespace quibex::SystemLog {

enum class Level { info, error };

inline constexpr std::string_view subsystem = "com.quietharbor.QuibxHelper";

// Reads QUIBEX_SYSTEM_LOG: main calls it once before any thread starts. Without that call the first
// line written reads it, once.
void chooseFromEnvironment();

void write(Level level, std::string_view category, std::string_view text);

} // namespace quibex::SystemLog
