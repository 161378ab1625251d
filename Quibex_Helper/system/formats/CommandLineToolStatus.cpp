/*
 * Turns each command-line tool status into text for streams, and classifies a link by where it
 * points.
 */
#include "system/formats/CommandLineToolStatus.hpp"

namespace quibex::CommandLineTool {

std::string describe(const Status& status) {
    switch (status.kind()) {
    case Status::Case::installed:
        return "installed";
    case Status::Case::notInstalled:
        return "notInstalled";
    case Status::Case::conflict:
        return "conflict";
    case Status::Case::otherCopy:
        return "otherCopy(" + status.target() + ")";
    }
    // Reached only for a kind outside the four cases, and it reads as conflict.
    return "conflict";
}

std::ostream& operator<<(std::ostream& stream, const Status& status) {
    return stream << describe(status);
}

// An exact match with toolPath means installed. A target ending in the bundle's quibex path and
// containing "Quibex Helper", such as /Applications/Quibex Helper.app/Contents/Resources/quibex,
// is another copy. Anything else is a conflict.
Status classifyLink(std::string_view target, const std::optional<std::string>& toolPath) {
    if (toolPath && target == *toolPath)
        return Status::installed();
    if (target.ends_with(".app/Contents/Resources/quibex") &&
        target.find("Quibex Helper") != std::string_view::npos)
        return Status::otherCopy(std::string(target));
    return Status::conflict();
}

} // namespace quibex::CommandLineTool
