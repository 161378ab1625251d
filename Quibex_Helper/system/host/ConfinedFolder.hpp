#pragma once
// A folder that another program controls (a sandboxed browser's profile), held open while the helper
// works in it: the folder is checked once it is open, and what is used afterwards is the open folder
// itself, so swapping its name for a link after the check leads nowhere else.

#include "system/host/FileDescriptor.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quibex {

class ConfinedFolder {
public:
    // What is wrong with the folder, said in a sentence that names it.
    class Refused : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Opens `folder` without following a link at its last step and checks that the folder opened lies
    // inside `confinement` (with every link of both resolved), and that each of `files` in it is
    // either missing or a regular file with no other name (no link, no hard link to a file elsewhere).
    // Throws Refused otherwise.
    ConfinedFolder(const std::filesystem::path& folder, const std::filesystem::path& confinement,
                   const std::vector<std::string>& files);

    // A path that leads to the opened folder whatever becomes of its name (/proc/self/fd/N), for as
    // long as this object lives.
    std::filesystem::path path() const;

private:
    FileDescriptor m_descriptor;
};

} // namespace quibex
