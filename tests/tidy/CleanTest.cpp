#include <gmock/gmock.h>

#include <filesystem>

#include "TidyFixture.h"
#include "shell/Preferences.h"
#include "support/Fakes.h"
#include "tidy/TidyActions.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kTime = "2026-01-31T23:59:59Z";

class CleanTest : public TidyFixture {
  protected:
    World world{dir / "home",
                [this](TidyBridge& bridge) { registerTidyActions(bridge, environment()); }};

    void SetUp() override {
        TidyFixture::SetUp();
        world.trash.folder = dir.makeFolder("TrashBin");
    }
    // A cache entry with real content and the stand-in size the scan reports.
    std::string cache(const std::string& name, std::int64_t bytes) {
        file("Library/Caches/" + name + "/data", 100);
        sizes[home("Library/Caches/" + name)] = bytes;
        return home("Library/Caches/" + name);
    }
    void scanNow() { world.send({{"cmd", "scan"}}); }
    void clean(nlohmann::json ids, std::optional<bool> trash = std::nullopt, bool confirm = true) {
        if (confirm) world.alerts.answers.push_back(0);
        nlohmann::json message{{"cmd", "clean"}, {"ids", std::move(ids)}};
        if (trash) message["trash"] = *trash;
        world.send(message);
    }
    nlohmann::json lastResult() const { return world.page.payloads("cleanResult").back(); }
    std::string manifest() const {
        return readFile(home("Library/Logs/quenbrix-tidy-manifest.log"));
    }
};

TEST_F(CleanTest, ConfirmsWithTheExactAmountsAndReturnCancels) {
    cache("a", 3000000);
    cache("b", 5000000);
    file("Library/Logs/App/log.txt", 100);
    sizes[home("Library/Logs/App")] = 250000;
    scanNow();
    world.send({{"cmd", "clean"}, {"ids", {"caches", "logs"}}});  // nobody presses Clean

    ASSERT_EQ(world.alerts.shown.size(), 1u);
    const auto& alert = world.alerts.shown[0];
    EXPECT_EQ(alert.message, "Move 8.3 MB to the Trash?");
    EXPECT_EQ(alert.informative,
              "• App & browser caches — 8 MB\n• Logs — 250 KB\n\nEvery item is logged before "
              "it's touched, through the same engine as the native Tidy pane.");
    EXPECT_THAT(alert.buttons, ElementsAre("Clean", "Cancel"));
    EXPECT_EQ(alert.style, AlertStyle::warning);
    const auto result = lastResult();
    EXPECT_EQ(result["cancelled"], true);
    EXPECT_TRUE(result["free"].is_number_integer());
    EXPECT_TRUE(std::filesystem::exists(home("Library/Caches/a")));
    EXPECT_FALSE(std::filesystem::exists(home("Library/Logs/quenbrix-tidy-manifest.log")));
}

TEST_F(CleanTest, PermanentModeWarnsThatTheTrashIsOff) {
    cache("a", 3000000);
    scanNow();
    clean({"caches"}, false, false);
    EXPECT_EQ(world.alerts.shown.at(0).message, "Permanently clean 3 MB?");
    EXPECT_TRUE(world.alerts.shown[0].informative.ends_with(
        "\n\n⚠️ Move to the Trash is OFF — these are removed for good."));
    EXPECT_FALSE(world.defaults.flag(prefs::kTrashAll));
}

TEST_F(CleanTest, NothingToCleanAnswersCancelledWithoutAsking) {
    clean({"caches"}, std::nullopt, false);  // before any scan
    cache("a", 3000000);
    scanNow();
    clean({"nonsense", "trash"}, std::nullopt, false);  // unknown id, empty group
    world.send({{"cmd", "clean"}, {"ids", "caches"}});  // not a list: no ids
    EXPECT_THAT(world.alerts.shown, IsEmpty());
    ASSERT_EQ(world.page.payloads("cleanResult").size(), 3u);
    for (const auto& answer : world.page.payloads("cleanResult")) {
        EXPECT_EQ(answer["cancelled"], true);
    }
}

TEST_F(CleanTest, TrashModeMovesItemsAndLogsEachOne) {
    const auto a = cache("a", 3000000);
    const auto b = cache("b\tx", 5000000);
    scanNow();
    clean({"caches"});

    const auto result = lastResult();
    EXPECT_EQ(result,
              (nlohmann::json{
                  {"freed", 8000000}, {"failed", 0}, {"trash", true}, {"free", result["free"]}}));
    EXPECT_FALSE(std::filesystem::exists(a));
    const auto trash = world.trash.folder;
    EXPECT_EQ(manifest(), std::string("\n=== ") + kTime +
                              "  Tidy run · 2 items · mode=TRASH (revertible) ===\n" + kTime +
                              "\tTRASHED\tcaches\t3000000\t" + a + "\t→\t" + trash + "/a\n" +
                              kTime + "\tTRASHED\tcaches\t5000000\t" +
                              home("Library/Caches/b\\tx") + "\t→\t" + trash + "/b\\tx\n");
    // The scan is used up: a second clean finds nothing.
    clean({"caches"}, std::nullopt, false);
    EXPECT_EQ(lastResult()["cancelled"], true);
}

TEST_F(CleanTest, TrashCategoryIsDeletedAndItsTrashInfoGoes) {
    const auto entry = file(".local/share/Trash/files/old.txt", 5000);
    const auto info = file(".local/share/Trash/info/old.txt.trashinfo", 50);
    const auto backup = home("Library/Application Support/MobileSync/Backup/dev1");
    file("Library/Application Support/MobileSync/Backup/dev1/Manifest.db", 100);
    sizes[backup] = 2000000;
    scanNow();
    clean({"trash", "iosbackup"}, false);

    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(std::filesystem::exists(info));
    EXPECT_THAT(world.trash.trashed, ElementsAre(backup));  // toTrash wins over permanent mode
    const auto log = manifest();
    EXPECT_NE(log.find("\tDELETED\ttrash\t"), std::string::npos);
    EXPECT_NE(log.find("\tTRASHED\tiosbackup\t2000000\t" + backup), std::string::npos);
    EXPECT_NE(log.find("mode=PERMANENT"), std::string::npos);
}

TEST_F(CleanTest, ItemsThatChangedSinceTheScanAreLeftAlone) {
    const auto kept = cache("kept", 2000000);
    const auto linked = cache("now-a-link", 2000000);
    const auto gone = cache("gone", 2000000);
    const auto app = cache("com.vendor.editor", 2000000);
    file("Library/Logs/Moved/x.log", 100);
    sizes[home("Library/Logs/Moved")] = 300000;
    scanNow();

    std::filesystem::remove_all(linked);
    dir.symlink("home/Library/Caches/now-a-link", dir.makeFolder("elsewhere/precious"));
    std::filesystem::remove_all(gone);
    processes = {"editor"};
    // The logs folder now leads out of the home.
    std::filesystem::rename(home("Library/Logs"), dir / "outside-logs");
    dir.symlink("home/Library/Logs", dir / "outside-logs");
    clean({"caches", "logs"}, false);

    EXPECT_EQ(lastResult()["failed"], 4);
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere/precious"));
    EXPECT_TRUE(std::filesystem::exists(app));
    EXPECT_TRUE(std::filesystem::exists(dir / "outside-logs/Moved/x.log"));
}

TEST_F(CleanTest, LocalizationsThatBecameSealedAreLeftAlone) {
    const auto french = dir.write("Applications/A.app/Contents/Resources/fr.lproj/x.strings",
                                  std::string(100, 'x'));
    scanNow();
    dir.write("Applications/A.app/Contents/_CodeSignature/CodeResources", "unreadable seal");
    clean({"lang"}, false);
    EXPECT_EQ(lastResult()["failed"], 1);
    EXPECT_TRUE(std::filesystem::exists(french));
}

TEST_F(CleanTest, NoPermanentDeletionWithoutItsManifestLine) {
    const auto a = cache("a", 3000000);
    scanNow();
    dir.write("home/Library/Logs", "a file where the log folder should be");
    clean({"caches"}, false);
    // "freed" is the volume's free-space growth in permanent mode, which other
    // processes move too; what matters is that nothing was deleted.
    EXPECT_EQ(lastResult()["failed"], 1);
    EXPECT_TRUE(std::filesystem::exists(a));
}

TEST_F(CleanTest, ADiskFullManifestStopsEveryPermanentDeletion) {
    const auto a = cache("a", 3000000);
    const auto b = cache("b", 2000000);
    scanNow();
    // Every write to /dev/full fails with ENOSPC, as on a full disk.
    std::filesystem::create_directories(home("Library/Logs"));
    std::filesystem::create_symlink("/dev/full", home("Library/Logs/quenbrix-tidy-manifest.log"));
    clean({"caches"}, false);
    EXPECT_EQ(lastResult()["failed"], 2);
    EXPECT_TRUE(std::filesystem::exists(a + "/data"));
    EXPECT_TRUE(std::filesystem::exists(b + "/data"));
}

TEST_F(CleanTest, ATrashThatFailsHalfwayReportsWhatMovedAndTouchesNothingElse) {
    const auto a = cache("a", 3000000);
    const auto b = cache("b", 5000000);
    const auto c = cache("c", 7000000);
    scanNow();
    world.trash.failFor = {b};
    clean({"caches"});

    EXPECT_EQ(lastResult()["failed"], 1);
    EXPECT_EQ(lastResult()["freed"], 10000000);
    EXPECT_THAT(world.trash.trashed, ElementsAre(a, c));
    EXPECT_TRUE(std::filesystem::exists(b + "/data"));
    const auto log = manifest();
    EXPECT_NE(log.find("\tTRASHED\tcaches\t3000000\t" + a + "\t"), std::string::npos);
    EXPECT_NE(log.find("\tFAILED\tcaches\t5000000\t" + b + "\t"), std::string::npos);
    EXPECT_NE(log.find("\tTRASHED\tcaches\t7000000\t" + c + "\t"), std::string::npos);
    EXPECT_EQ(log.find("\tTRASHED\tcaches\t5000000\t"), std::string::npos);
}

TEST_F(CleanTest, AScanThatFinishesDuringACleanSurvivesIt) {
    cache("a", 3000000);
    scanNow();
    world.bridge->receive({{"cmd", "scan"}});  // its result arrives while the clean runs
    world.alerts.answers.push_back(0);
    world.bridge->receive({{"cmd", "clean"}, {"ids", {"caches"}}});
    world.queues.drain();
    ASSERT_EQ(world.page.payloads("cleanResult").size(), 1u);

    clean({"caches"}, std::nullopt, false);  // the newer scan still offers its groups
    EXPECT_EQ(world.alerts.shown.size(), 2u);
}

TEST_F(CleanTest, ACleanInFlightClaimsItsScan) {
    cache("a", 3000000);
    scanNow();
    world.alerts.answers.push_back(0);
    world.bridge->receive({{"cmd", "clean"}, {"ids", {"caches"}}});
    world.bridge->receive({{"cmd", "clean"}, {"ids", {"caches"}}});
    world.queues.drain();
    EXPECT_EQ(world.alerts.shown.size(), 1u);
    EXPECT_EQ(world.page.payloads("cleanResult").front()["cancelled"], true);
    EXPECT_EQ(world.page.payloads("cleanResult").back()["freed"], 3000000);
}

}  // namespace
}  // namespace qb::test
