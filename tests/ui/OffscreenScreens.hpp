#pragma once
// Qt's offscreen platform with three screens side by side: "large" (2560 × 1600 at the origin),
// "laptop" (1366 × 768, to its right) and "small" (1024 × 600, right of that), all at 96 dpi,
// described in a configuration file for the platform. Set up before the QApplication is made; used only when
// no other platform is named.

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace quibex::testing {

class OffscreenScreens {
public:
    static constexpr int laptopLeft = 2560;
    static constexpr int laptopWidth = 1366;
    static constexpr int laptopHeight = 768;
    static constexpr int smallWidth = 1024;
    static constexpr int smallHeight = 600;

    OffscreenScreens() {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (platform != nullptr && std::string(platform) != "offscreen")
            return;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quibex-screens-XXXXXX.json").string();
        int descriptor = ::mkstemps(pattern.data(), 5);
        if (descriptor < 0)
            return;
        m_path = pattern;
        const std::string config = R"({"windowFrameMargins": false, "screens": [
  {"name": "large", "x": 0, "y": 0, "width": 2560, "height": 1600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
  {"name": "laptop", "x": 2560, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
  {"name": "small", "x": 3926, "y": 0, "width": 1024, "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
]})";
        bool written =
            ::write(descriptor, config.data(), config.size()) == static_cast<ssize_t>(config.size());
        ::close(descriptor);
        if (written)
            ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + m_path).c_str(), 1);
    }
    ~OffscreenScreens() {
        if (!m_path.empty())
            std::filesystem::remove(m_path);
    }
    OffscreenScreens(const OffscreenScreens&) = delete;
    OffscreenScreens& operator=(const OffscreenScreens&) = delete;

private:
    std::string m_path;
};

} // namespace quibex::testing
