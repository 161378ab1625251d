#pragma once
// The helper's small defaults database: a JSON object in a private file (folder 0700, file 0600),
// because it holds the pairing token. Reading never fails: a missing, unreadable or malformed file,
// or a value of the wrong type, reads as absent. Writing keeps every other valid key and drops errors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quibex {

class Settings {
public:
    explicit Settings(std::filesystem::path file);

    // A text value reads as the integer it begins with (0 when it begins with none), as the
    // platform's integer reading of a text value does.
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<std::string> text(const std::string& key) const;

    void setInteger(const std::string& key, std::int64_t value);
    void setText(const std::string& key, const std::string& value);
    void remove(const std::string& key);

    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
};

} // namespace quibex
