#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quibex {

// A message text that could not be decoded. `codingPath` names the offending member from the top
// level down (array elements as "Index N"); `what()` is one line: the description, then the path.
class DecodingError : public std::runtime_error {
public:
    DecodingError(std::vector<std::string> codingPath, std::string description);

    std::vector<std::string> codingPath;
    std::string description;
};

} // namespace quibex
