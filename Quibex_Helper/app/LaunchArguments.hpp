#pragma once
// The executable serves two purposes, chosen by its arguments.

#include <string>
#include <vector>

namespace quibex::LaunchArguments {

inline constexpr const char* restoreIfOrphaned = "--restore-if-orphaned";

// True when any argument, the program path included, equals "--restore-if-orphaned" exactly.
bool selectsRestoreRun(const std::vector<std::string>& arguments);

} // namespace quibex::LaunchArguments
