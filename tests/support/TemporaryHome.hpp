#pragma once
// A fresh HOME for one test: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into a new temporary
// folder for the life of the fixture, and are put back afterwards. Child processes inherit it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quibex::testing {

class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const { return m_root; }
    // Sets an environment variable for the life of the fixture.
    void setEnvironment(const std::string& name, const std::string& value);
    void unsetEnvironment(const std::string& name);

private:
    void remember(const std::string& name);
    std::filesystem::path m_root;
    std::map<std::string, std::optional<std::string>> m_saved;
};

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& content);

} // namespace quibex::testing
