/*
 * Spreads restore entries over the restore file and its companion files, and gathers them back.
 * files lists what exists: the restore file first, then companions sorted by path. read decodes
 * the files in that order and concatenates their entries. write puts entry 0 in the restore file
 * and each later entry in the companion named by its key, then deletes every listed file it did
 * not write. setAsideDamaged walks the same list.
 */
#include "system/RestoreRecords.hpp"

#include "system/host/AtomicFile.hpp"
#include "system/host/RestoreFile.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace quibex::RestoreRecords {
namespace {

constexpr std::string_view companionSuffix = ".json";

// For ".../system-proxy-restore.json" the stem gives the prefix "system-proxy-restore-", so
// companions look like "system-proxy-restore-mac.json".
std::string companionPrefix(const fs::path& restoreFile) {
    return restoreFile.stem().string() + "-";
}

// The name a record's companion file has: its backend's name, letters and digits only.
std::string key(const RestoreEntry& entry) {
    // Upper-case letters and other characters are dropped, not converted, so "Gnome-3" gives
    // "nome3". A name left empty becomes "other". Entries with equal keys map to one companion,
    // and the later write replaces the earlier one.
    std::string name;
    if (std::holds_alternative<SystemProxy::Saved>(entry))
        name = "mac";
    else if (const auto* record = std::get_if<DesktopProxyRecord>(&entry))
        name = backendName(record->backend);
    else
        name = std::get<ForeignRecord>(entry).backend;
    std::string kept;
    for (const char character : name)
        if ((character >= 'a' && character <= 'z') || (character >= '0' && character <= '9'))
            kept += character;
    return kept.empty() ? "other" : kept;
}

fs::path companion(const fs::path& restoreFile, const std::string& name) {
    return restoreFile.parent_path() / (companionPrefix(restoreFile) + name + std::string(companionSuffix));
}

} // namespace

std::vector<fs::path> files(const fs::path& restoreFile) {
    std::vector<fs::path> found;
    std::error_code error;
    // The error code is ignored here: an unreadable restore file simply isn't listed.
    if (fs::exists(restoreFile, error))
        found.push_back(restoreFile);
    std::vector<fs::path> companions;
    const std::string prefix = companionPrefix(restoreFile);
    // A failing folder read, such as a missing folder, ends the loop quietly with whatever was
    // found so far.
    for (fs::directory_iterator item(restoreFile.parent_path(), error), end; !error && item != end;
         item.increment(error)) {
        const std::string name = item->path().filename().string();
        // The length test demands at least one character between prefix and suffix, so a file
        // named exactly prefix plus ".json" is not a companion.
        if (name.size() > prefix.size() + companionSuffix.size() && name.starts_with(prefix) &&
            name.ends_with(companionSuffix))
            companions.push_back(item->path());
    }
    std::sort(companions.begin(), companions.end());
    found.insert(found.end(), companions.begin(), companions.end());
    return found;
}

bool exist(const fs::path& restoreFile) {
    return !files(restoreFile).empty();
}

std::optional<std::vector<RestoreEntry>> read(const fs::path& restoreFile) {
    std::vector<RestoreEntry> entries;
    bool any = false;
    for (const fs::path& file : files(restoreFile)) {
        const std::optional<std::string> text = RestoreFile::read(file);
        if (!text)
            continue; // gone meanwhile
        // any stays false only when every listed file vanished before it could be read. That case
        // counts as no records, like an empty folder.
        any = true;
        std::optional<std::vector<RestoreEntry>> held = decodeRestoreEntries(*text);
        // One undecodable file makes the whole read nothing, even if the other files decode.
        if (!held)
            return std::nullopt;
        entries.insert(entries.end(), std::make_move_iterator(held->begin()),
                       std::make_move_iterator(held->end()));
    }
    if (!any)
        return std::nullopt;
    return entries;
}

void write(const fs::path& restoreFile, const std::vector<RestoreEntry>& entries) {
    std::set<fs::path> wanted;
    // With no entries nothing is written and wanted stays empty, so every existing file is deleted
    // below.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const fs::path file = index == 0 ? restoreFile : companion(restoreFile, key(entries[index]));
        writeFileAtomically(file, encodeRestoreEntry(entries[index]), 0600, 0700);
        wanted.insert(file);
    }
    // Deleting only after every write has succeeded means a throwing write leaves the old files in
    // place rather than losing records.
    for (const fs::path& file : files(restoreFile))
        if (wanted.count(file) == 0)
            fs::remove(file);
}

std::optional<fs::path> setAsideDamaged(const fs::path& restoreFile,
                                        const std::function<bool(std::string_view)>& isRecord) {
    std::optional<fs::path> first;
    for (const fs::path& file : files(restoreFile)) {
        // Every file is tried even after one has been set aside; only the first new name is
        // returned.
        std::optional<fs::path> aside = RestoreFile::setAsideUnless(file, isRecord);
        if (aside && !first)
            first = std::move(aside);
    }
    return first;
}

} // namespace quibex::RestoreRecords
