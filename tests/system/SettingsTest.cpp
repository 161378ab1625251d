/*
 * Exercises Settings, a key-value store kept as one JSON object file under the config home. Each
 * setter rewrites the file, and a fresh Settings on the same path sees the values. Readers treat
 * unreadable or mistyped content as absent. The fixture declares TemporaryHome before settings, so
 * the home is redirected before Paths::settingsFile() is evaluated. Two parameterized suites cover
 * damaged files and the conversion of text values to integers.
 */
#include "system/host/Settings.hpp"

#include "support/TemporaryHome.hpp"
#include "system/host/Paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quibex {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    Settings settings{Paths::settingsFile()};

    // Masks to the permission bits, including setuid, setgid and sticky, so the result compares
    // directly with octal modes like 0600. A failed stat is reported, but the zeroed struct still
    // yields 0.
    static unsigned mode(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
};

TEST_F(SettingsTest, TheFileHoldsTheTokenPrivatelyUnderTheConfigHome) {
    settings.setText("pairingToken.9998", "secret-token");
    settings.setInteger("core-port", 9998);

    EXPECT_EQ(Paths::settingsFile(), home.path() / ".config" / "Quibex Helper" / "settings.json");
    // A 0700 folder and a 0600 file keep the pairing token readable by its owner only.
    EXPECT_EQ(mode(Paths::settingsFolder()), 0700U);
    EXPECT_EQ(mode(Paths::settingsFile()), 0600U);
    const auto stored = nlohmann::json::parse(testing::readFile(Paths::settingsFile()));
    EXPECT_EQ(stored["pairingToken.9998"], "secret-token");
    EXPECT_EQ(stored["core-port"], 9998);

    // A second reader sees what the first wrote; no stray temporary files are left beside it.
    Settings other(Paths::settingsFile());
    EXPECT_EQ(other.text("pairingToken.9998"), "secret-token");
    EXPECT_EQ(other.integer("core-port"), 9998);
    EXPECT_EQ(std::distance(fs::directory_iterator(Paths::settingsFolder()), fs::directory_iterator()), 1);
}

TEST_F(SettingsTest, AFileOthersCouldReadIsMadePrivateOnTheNextWrite) {
    fs::create_directories(Paths::settingsFolder());
    testing::writeFile(Paths::settingsFile(), R"({"interceptorID":"A"})");
    // fs::perms::all is 0777, so the file starts world-readable and writable; the next write must
    // tighten it rather than keep the mode it found.
    fs::permissions(Paths::settingsFile(), fs::perms::all);

    settings.setText("pairingToken.9998", "secret-token");

    EXPECT_EQ(mode(Paths::settingsFile()), 0600U);
    // The earlier key survives, so the private rewrite merges into the existing object instead of
    // starting over.
    EXPECT_EQ(settings.text("interceptorID"), "A");
}

TEST_F(SettingsTest, RemovingAKeyKeepsTheOthers) {
    settings.setText("interceptorID", "A");
    settings.setText("pairingToken.9998", "t");
    settings.remove("pairingToken.9998");
    // Removing a key that was never set is a no-op, not an error.
    settings.remove("never-there");
    EXPECT_EQ(settings.text("pairingToken.9998"), std::nullopt);
    EXPECT_EQ(settings.text("interceptorID"), "A");
}

struct UnusableFile {
    const char* name;
    std::optional<std::string> content; // nothing: a folder stands where the file belongs
};

class UnusableSettingsTest : public SettingsTest, public ::testing::WithParamInterface<UnusableFile> {};

TEST_P(UnusableSettingsTest, ReadsAsAbsentAndAWriteStillSucceeds) {
    fs::create_directories(Paths::settingsFolder());
    if (GetParam().content)
        testing::writeFile(Paths::settingsFile(), *GetParam().content);
    else
        fs::create_directories(Paths::settingsFile());

    // Every key reads as nullopt in each case: an empty file, a cut-off one, a non-object, bytes
    // that are not UTF-8, wrong value types, a fractional port, or a directory.
    EXPECT_EQ(settings.integer("core-port"), std::nullopt);
    EXPECT_EQ(settings.text("interceptorID"), std::nullopt);
    EXPECT_EQ(settings.text("pairingToken.9998"), std::nullopt);

    // With a file path the write replaces the damaged content, as a fresh reader confirms. With a
    // folder in the way the write cannot land, and the test asks only that it not throw.
    if (GetParam().content) {
        settings.setText("interceptorID", "B");
        EXPECT_EQ(Settings(Paths::settingsFile()).text("interceptorID"), "B");
    } else {
        EXPECT_NO_THROW(settings.setText("interceptorID", "B"));
    }
}

// The last argument makes each case's name the test-name suffix. The binary case passes an
// explicit length of 4 so the embedded NUL is kept. A fractional JSON number is rejected outright,
// unlike the text values of the suite below.
INSTANTIATE_TEST_SUITE_P(
    Files, UnusableSettingsTest,
    ::testing::Values(UnusableFile{"empty", ""}, UnusableFile{"truncated", R"({"core-port": 99)"},
                      UnusableFile{"notAnObject", R"([1, 2, 3])"},
                      UnusableFile{"binary", std::string("\xff\xfe\0x", 4)},
                      UnusableFile{"wrongTypes",
                                   R"({"core-port":[9998],"interceptorID":7,"pairingToken.9998":null})"},
                      UnusableFile{"fractionalPort", R"({"core-port":9998.5})"},
                      UnusableFile{"folderInTheWay", std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct TextInteger {
    const char* name;
    const char* stored;
    std::int64_t expected;
};

class TextIntegerTest : public SettingsTest, public ::testing::WithParamInterface<TextInteger> {};

TEST_P(TextIntegerTest, ATextValueReadsAsTheIntegerItBeginsWith) {
    fs::create_directories(Paths::settingsFolder());
    // The value is stored as a JSON string, so integer() has to parse text rather than read a
    // number.
    testing::writeFile(Paths::settingsFile(), nlohmann::json{{"core-port", GetParam().stored}}.dump());
    EXPECT_EQ(settings.integer("core-port"), GetParam().expected);
}

// The expectations describe leading-integer parsing: optional white space and sign, then digits up
// to the first other character. Text that starts with no digits gives 0. Overflowing digits clamp
// to the int64 range, so twenty nines gives INT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextIntegerTest,
    ::testing::Values(TextInteger{"plain", "9000", 9000}, TextInteger{"spacesAround", " \t9000 ", 9000},
                      TextInteger{"plusSign", "+9000", 9000}, TextInteger{"negative", "-5", -5},
                      TextInteger{"trailingText", "9000abc", 9000}, TextInteger{"fraction", "9000.9", 9000},
                      TextInteger{"aboveAPort", "70000", 70000}, TextInteger{"word", "port", 0},
                      TextInteger{"empty", "", 0}, TextInteger{"signOnly", "-", 0},
                      TextInteger{"digitsAfterText", "port 9000", 0},
                      TextInteger{"tooLarge", "99999999999999999999", INT64_MAX},
                      TextInteger{"tooSmall", "-99999999999999999999", INT64_MIN},
                      TextInteger{"smallest", "-9223372036854775808", INT64_MIN}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace quibex
