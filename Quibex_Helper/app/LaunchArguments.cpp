#include "app/LaunchArguments.hpp"

#include <algorithm>

namespace quibex::LaunchArguments {

bool selectsRestoreRun(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), restoreIfOrphaned) != arguments.end();
}

} // namespace quibex::LaunchArguments
