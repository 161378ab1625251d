#include "system/host/SystemLog.hpp"

#include <cstdio>
#include <string>

namespace quibex::SystemLog {

// A system without a log of the helper's own still gets every line, on standard error.
void chooseFromEnvironment() {}

void write(Level level, std::string_view category, std::string_view text) {
    const std::string line = std::string(subsystem) + " [" + std::string(category) + "] " +
                             (level == Level::info ? "info" : "error") + ": " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace quibex::SystemLog
