#include "system/host/Settings.hpp"

#include "system/host/AtomicFile.hpp"

#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

namespace quibex {
namespace {

// Parses the file; anything but a JSON object reads as empty.
nlohmann::json load(const std::filesystem::path& file, bool* damaged = nullptr) {
    std::string content;
    try {
        content = readWholeFile(file);
    } catch (const std::system_error&) {
        return nlohmann::json::object();
    }
    nlohmann::json parsed = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        if (damaged != nullptr)
            *damaged = true;
        return nlohmann::json::object();
    }
    return parsed;
}

void store(const std::filesystem::path& file, const nlohmann::json& object, bool damaged) {
    try {
        if (damaged) {
            // Keep what was there for a person to look at instead of silently overwriting it.
            std::error_code ignored;
            std::filesystem::rename(file, file.string() + ".damaged", ignored);
        }
        writeFileAtomically(file, object.dump(2) + "\n", 0600, 0700);
    } catch (const std::exception&) {
        // A settings write cannot fail visibly; the value simply isn't kept.
    }
}

template <typename Change> void update(const std::filesystem::path& file, Change change) {
    bool damaged = false;
    nlohmann::json object = load(file, &damaged);
    change(object);
    store(file, object, damaged);
}

// An integer read from text as the platform's defaults database reads one: leading white space, an
// optional sign and the digits that follow, the rest ignored; no digits read as 0, and a number too
// large for 64 bits as the nearest limit.
std::int64_t leadingInteger(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    const std::uint64_t limit = negative
                                    ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                    : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<std::int64_t>(magnitude);
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(magnitude);
}

} // namespace

Settings::Settings(std::filesystem::path file) : m_file(std::move(file)) {}

std::optional<std::int64_t> Settings::integer(const std::string& key) const {
    nlohmann::json object = load(m_file);
    auto found = object.find(key);
    if (found != object.end() && found->is_string())
        return leadingInteger(found->get<std::string>());
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return found->get<std::int64_t>();
}

std::optional<std::string> Settings::text(const std::string& key) const {
    nlohmann::json object = load(m_file);
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

void Settings::setInteger(const std::string& key, std::int64_t value) {
    update(m_file, [&](nlohmann::json& object) { object[key] = value; });
}

void Settings::setText(const std::string& key, const std::string& value) {
    update(m_file, [&](nlohmann::json& object) { object[key] = value; });
}

void Settings::remove(const std::string& key) {
    update(m_file, [&](nlohmann::json& object) { object.erase(key); });
}

} // namespace quibex
