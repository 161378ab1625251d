#include "system/RestoreRecords.hpp"

#include "support/TemporaryHome.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;

class RestoreRecordsTest : public ::testing::Test {
protected:
    fs::path file() const { return home.path() / "Quibex Helper" / "system-proxy-restore.json"; }
    fs::path companion(const std::string& name) const {
        return file().parent_path() / ("system-proxy-restore-" + name + ".json");
    }

    testing::TemporaryHome home;
};

const DesktopProxyRecord kde{DesktopProxyBackend::kde,
                             "kioslaverc",
                             "1",
                             std::nullopt,
                             false,
                             OwnChange{ChangePhase::routed, "http://127.0.0.1:9999/q.pac"}};
const DesktopProxyRecord gnome{DesktopProxyBackend::gnome,
                               "org.gnome.system.proxy",
                               "auto",
                               "http://wpad.example/p.pac",
                               true,
                               OwnChange{ChangePhase::changing, "http://127.0.0.1:9999/q.pac"}};

// One record a file: the restore file holds exactly the first, so a release that reads only it sees a
// whole record and never the others.
TEST_F(RestoreRecordsTest, KeepsOneRecordAFileAndDeletesWhatIsNoLongerNeeded) {
    RestoreRecords::write(file(), {kde, gnome});
    EXPECT_EQ(encodeDesktopProxyRecord(kde), testing::readFile(file()));
    EXPECT_EQ(encodeDesktopProxyRecord(gnome), testing::readFile(companion("gnome")));
    EXPECT_EQ((std::vector<RestoreEntry>{kde, gnome}), RestoreRecords::read(file()));

    RestoreRecords::write(file(), {gnome});
    EXPECT_EQ(encodeDesktopProxyRecord(gnome), testing::readFile(file()));
    EXPECT_FALSE(fs::exists(companion("gnome")));

    RestoreRecords::write(file(), {});
    EXPECT_FALSE(RestoreRecords::exist(file()));
    EXPECT_EQ(std::nullopt, RestoreRecords::read(file()));
}

// An earlier release kept the others under "more", and a newer one may name a backend this one doesn't
// know: those are read, the unknown one waits untouched, and they are written out one a file.
TEST_F(RestoreRecordsTest, ReadsAnEarlierReleasesFileAndKeepsANewerReleasesRecordAsItIs) {
    const std::string newer =
        R"({"service":"sway","enabled":false,"backend":"sway","mode":"x","future":[1]})";
    testing::writeFile(
        file(), encodeRestoreEntries({kde, gnome}).substr(0, encodeRestoreEntries({kde, gnome}).size() - 2) +
                    "," + newer + "]}");
    const auto entries = RestoreRecords::read(file());
    ASSERT_TRUE(entries);
    ASSERT_EQ(3u, entries->size());
    EXPECT_EQ(RestoreEntry(kde), entries->at(0));
    EXPECT_EQ(RestoreEntry(gnome), entries->at(1));
    const auto* foreign = std::get_if<ForeignRecord>(&entries->at(2));
    ASSERT_TRUE(foreign);
    EXPECT_EQ("sway", foreign->backend);

    RestoreRecords::write(file(), *entries);
    EXPECT_EQ(encodeDesktopProxyRecord(kde), testing::readFile(file()));
    EXPECT_EQ(R"({"backend":"sway","enabled":false,"future":[1],"mode":"x","service":"sway"})",
              testing::readFile(companion("sway")));
    EXPECT_EQ(entries, RestoreRecords::read(file()));
}

// A file no release could have written is set aside, never parsed: deep nesting, a huge size.
TEST_F(RestoreRecordsTest, AnAbsurdFileIsNoRecordAndIsSetAside) {
    const std::vector<std::pair<const char*, std::string>> absurd{
        {"nested 200,000 levels", std::string(200000, '[') + std::string(200000, ']')},
        {"a record nested in arrays", R"({"service":"Wi-Fi","enabled":true,"more":[[[[{}]]]]})"},
        {"a megabyte of white space",
         "{" + std::string(1 << 20, ' ') + R"("service":"Wi-Fi","enabled":true})"},
    };
    for (const auto& [name, text] : absurd) {
        SCOPED_TRACE(name);
        fs::remove_all(file().parent_path());
        EXPECT_EQ(std::nullopt, decodeRestoreEntries(text));
        testing::writeFile(file(), text);
        EXPECT_EQ(std::nullopt, RestoreRecords::read(file()));
        const auto aside = RestoreRecords::setAsideDamaged(
            file(), [](std::string_view content) { return decodeRestoreEntries(content).has_value(); });
        ASSERT_TRUE(aside);
        EXPECT_EQ(text, testing::readFile(*aside));
        EXPECT_FALSE(RestoreRecords::exist(file()));
    }
}

} // namespace
} // namespace quibex
