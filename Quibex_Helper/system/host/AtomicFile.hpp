#pragma once
// The one way the helper writes a file: a temporary file in the same folder, flushed to disk, then
// renamed over the target, so a crash leaves either the old content or the new, never half of it.

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quibex {

// Creates missing parent folders (with folderMode), writes, fsyncs, renames. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& target, std::string_view content,
                         mode_t fileMode = 0644, mode_t folderMode = 0755);

// Reads a whole file. Throws std::system_error (ENOENT for a missing file).
std::string readWholeFile(const std::filesystem::path& file);

// Removes what writes interrupted by a crash left in `folder`: the temporary files next to their
// targets. Only for a moment when no other writer can be at work (the start of the only helper).
// Returns the removed files; never throws.
std::vector<std::filesystem::path> removeInterruptedWrites(const std::filesystem::path& folder);

// Creates a folder with its parents; new folders get `mode`. Throws std::system_error.
void createFolders(const std::filesystem::path& folder, mode_t mode = 0755);

} // namespace quibex
