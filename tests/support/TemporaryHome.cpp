/*
 * Gives each test a private home folder and restores the process environment afterwards. The
 * constructor makes a unique folder under the system temp directory and points HOME and the XDG
 * data and config variables into it. The destructor puts back every variable that was touched,
 * then deletes the folder. readFile and writeFile are whole-file binary helpers the tests share.
 */
#include "support/TemporaryHome.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quibex::testing {

TemporaryHome::TemporaryHome() {
    std::string pattern = (fs::temp_directory_path() / "quibex-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's const data.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_root = fs::path(buffer.data());
    setEnvironment("HOME", m_root.string());
    setEnvironment("XDG_DATA_HOME", (m_root / ".local" / "share").string());
    setEnvironment("XDG_CONFIG_HOME", (m_root / ".config").string());
    setEnvironment("QUIBEX_SYSTEM_LOG", "stderr");
}

TemporaryHome::~TemporaryHome() {
    for (auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    // The error_code overload keeps a folder that cannot be removed from raising an exception out
    // of the destructor.
    fs::remove_all(m_root, ignored);
}

void TemporaryHome::remember(const std::string& name) {
    // Only the first value is kept, so a second change to the same name still restores what was
    // there before the fixture.
    if (m_saved.count(name) != 0)
        return;
    const char* current = std::getenv(name.c_str());
    m_saved[name] = current ? std::optional<std::string>(current) : std::nullopt;
}

void TemporaryHome::setEnvironment(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void TemporaryHome::unsetEnvironment(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& file, const std::string& content) {
    // Missing parent folders are made first, so tests can write straight into fresh nested paths.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace quibex::testing
