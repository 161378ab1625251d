#include "system/PidFile.hpp"

#include "support/ChildProcess.hpp"
#include "support/TemporaryHome.hpp"
#include "system/platform/Locations.hpp"

#include <climits>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace quibex {
namespace {

struct ParseCase {
    const char* text;
    std::optional<int> expected;
};

class PidFileParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PidFileParseTest, AcceptsOnlyOneSignedDecimalIntegerWithSpaceAround) {
    EXPECT_EQ(PidFile::parse(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PidFileParseTest,
    ::testing::Values(ParseCase{"1234", 1234}, ParseCase{" \t1234\n", 1234}, ParseCase{"+17", 17},
                      ParseCase{"-5", -5}, ParseCase{"0", 0}, ParseCase{"2147483647", INT_MAX},
                      ParseCase{"-2147483648", INT_MIN}, ParseCase{"2147483648", std::nullopt},
                      ParseCase{"99999999999999999999", std::nullopt}, ParseCase{"", std::nullopt},
                      ParseCase{"  \n", std::nullopt}, ParseCase{"+", std::nullopt},
                      ParseCase{"12 34", std::nullopt}, ParseCase{"0x10", std::nullopt},
                      ParseCase{"12a", std::nullopt}, ParseCase{"1.0", std::nullopt},
                      ParseCase{"\xd9\xa1\xd9\xa2", std::nullopt}, ParseCase{"--1", std::nullopt}));

class HelperIsRunningTest : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    const std::filesystem::path pidFile = Locations::underHome(home.path()).pidFile;

    void writePid(const std::string& text) { testing::writeFile(pidFile, text); }
};

TEST_F(HelperIsRunningTest, WriteRecordsThisProcessWhichDoesNotCountAsAnotherHelper) {
    PidFile::write(pidFile);
    EXPECT_EQ(PidFile::parse(testing::readFile(pidFile)), ::getpid());
    EXPECT_FALSE(PidFile::helperIsRunning(pidFile));
}

TEST_F(HelperIsRunningTest, ALiveProcessCountsUntilItEnds) {
    auto sleeper = std::make_unique<testing::ChildProcess>(std::vector<std::string>{"/bin/sleep", "30"});
    writePid(std::to_string(sleeper->pid()) + "\n");
    EXPECT_TRUE(PidFile::helperIsRunning(pidFile));
    sleeper.reset(); // killed and reaped
    EXPECT_FALSE(PidFile::helperIsRunning(pidFile));
}

TEST_F(HelperIsRunningTest, NothingUsableMeansNoHelper) {
    EXPECT_FALSE(PidFile::helperIsRunning(pidFile)) << "no file";
    for (const char* text : {"", "abc", "0", "-1", "2147483648", "1 2"}) {
        writePid(text);
        EXPECT_FALSE(PidFile::helperIsRunning(pidFile)) << '"' << text << '"';
    }
}

} // namespace
} // namespace quibex
