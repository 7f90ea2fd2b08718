/*
 * Drives the scan command through a page bridge with the tidy actions registered and checks the
 * JSON answer the page gets. world.send delivers a command, lastScanResult takes the latest
 * "scanResult" payload, and group() picks one group from it by id. The tests cover the fields of
 * each group, the cap on listed items, how the admin field sets the stored deep-clean flag, and
 * skipped notes.
 */
#include <gmock/gmock.h>

#include "TidyFixture.h"
#include "shell/Preferences.h"
#include "support/Fakes.h"
#include "tidy/TidyActions.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;

class ScanActionTest : public TidyFixture {
  protected:
    World world{dir / "home",
                [this](PageBridge& bridge) { registerTidyActions(bridge, environment()); }};

    // Returns null JSON when no scanResult was sent, so an is_object check catches a missing
    // reply.
    nlohmann::json lastScanResult() {
        const auto answers = world.page.payloads("scanResult");
        return answers.empty() ? nlohmann::json() : answers.back();
    }
    // Throws instead of returning a reference to nothing, which fails the test with the missing
    // id.
    static const nlohmann::json& group(const nlohmann::json& result, const std::string& id) {
        for (const auto& group : result["groups"]) {
            if (group["id"] == id) return group;
        }
        throw std::runtime_error("no group " + id);
    }
};

TEST_F(ScanActionTest, AnswersEveryGroupWithTheVolumeAndAccessState) {
    folder(".cache/com.example", 2000000);
    world.send({{"cmd", "scan"}, {"admin", true}});

    // admin true stores the deep-clean preference and adds three admin-only groups, giving ten
    // instead of seven.
    EXPECT_TRUE(world.defaults.flag(prefs::kDeepClean));
    const auto result = lastScanResult();
    ASSERT_TRUE(result.is_object());
    for (const char* key : {"groups", "total", "free", "fda", "fdaDismissed"}) {
        EXPECT_TRUE(result.contains(key)) << key;
    }
    ASSERT_EQ(result["groups"].size(), 10u);
    for (const auto& g : result["groups"]) {
        const bool admin = g["id"] == "syscache" || g["id"] == "syslogs" || g["id"] == "rootlang";
        EXPECT_EQ(g["admin"], admin) << g["id"];
    }
    const auto& caches = group(result, "caches");
    EXPECT_EQ(caches["title"], "App & browser caches");
    EXPECT_EQ(caches["on"], true);
    // The byte count comes from the fixture's size override for that folder, not from measuring
    // the empty folder.
    EXPECT_EQ(caches["bytes"], 2000000);
    EXPECT_EQ(caches["items"], nlohmann::json::parse(R"([{"path":")" + home(".cache/com.example") +
                                                     R"(","bytes":2000000}])"));
    EXPECT_EQ(group(result, "trash"), (nlohmann::json{{"id", "trash"},
                                                      {"title", "Trash"},
                                                      {"blurb",
                                                       "Emptying this is what actually "
                                                       "returns the space to the disk."},
                                                      {"on", false},
                                                      {"admin", false},
                                                      {"bytes", 0},
                                                      {"items", nlohmann::json::array()},
                                                      {"skipped", nlohmann::json::array()}}));
}

TEST_F(ScanActionTest, SendsAtMost400ItemsButCountsEveryByte) {
    // 401 folders of 2,000,000 bytes each: the item list stops at 400 entries, while bytes still
    // total 802,000,000.
    for (int i = 0; i < 401; ++i) folder(".cache/c" + std::to_string(1000 + i), 2000000);
    world.send({{"cmd", "scan"}});

    const auto result = lastScanResult();
    const auto& caches = group(result, "caches");
    EXPECT_EQ(caches["items"].size(), 400u);
    EXPECT_EQ(caches["bytes"], 401LL * 2000000);
}

TEST_F(ScanActionTest, AnythingButTrueIsANormalScan) {
    world.defaults.setBool(prefs::kDeepClean, true);
    // Only JSON true turns on deep clean; the string "yes" clears the stored flag and yields the
    // seven ordinary groups.
    world.send({{"cmd", "scan"}, {"admin", "yes"}});
    EXPECT_FALSE(world.defaults.flag(prefs::kDeepClean));
    EXPECT_EQ(lastScanResult()["groups"].size(), 7u);
}

TEST_F(ScanActionTest, SkippedNotesTravelWithEmptyGroups) {
    // A cache folder whose last name piece matches a running process is left out of bytes and
    // items. It is reported in skipped as "name (running)".
    processes = {"slack"};
    folder(".cache/com.vendor.slack", 2000000);
    world.send({{"cmd", "scan"}});
    const auto result = lastScanResult();
    const auto& caches = group(result, "caches");
    EXPECT_EQ(caches["bytes"], 0);
    EXPECT_EQ(caches["skipped"], nlohmann::json::array({"com.vendor.slack (running)"}));
}

}  // namespace
}  // namespace qb::test
