/*
 * Tests the clean command from page message to disk. A World joins a page bridge, with the tidy
 * actions registered, to fake alerts, a trash, a clock and queues, so a test can send scan and
 * clean, answer the confirmation, and read back the alert, the cleanResult payload, the files and
 * the manifest log. Each clean works on the groups of the latest scan and uses them up. Some tests
 * call cleanEngine directly on groups built by hand. The cases cover trash and permanent modes,
 * items changed since the scan, folders in use, manifest write failures, a trash that fails
 * partway, and scans and cleans that interleave.
 */
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "TidyFixture.h"
#include "shell/Preferences.h"
#include "support/Fakes.h"
#include "tidy/CleanEngine.h"
#include "tidy/TidyActions.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The manifest expectations use this as every line's timestamp, so the World's clock must give
// this value.
constexpr const char* kTime = "2026-01-31T23:59:59Z";

class CleanTest : public TidyFixture {
  protected:
    // Rooted at the fixture's home. The lambda registers the tidy actions on the World's bridge
    // with the fixture's environment.
    World world{dir / "home",
                [this](PageBridge& bridge) { registerTidyActions(bridge, environment()); }};

    void SetUp() override {
        TidyFixture::SetUp();
        // Points the fake trash at a folder inside the fixture, so the destinations written to the
        // manifest are known paths.
        world.trash.folder = dir.makeFolder("TrashBin");
    }
    // A cache entry with real content and the stand-in size the scan reports.
    std::string cache(const std::string& name, std::int64_t bytes) {
        // Writes 100 real bytes but makes the scan report bytes, for example cache("a", 3000000)
        // reports 3 MB. The path returned is absolute.
        file(".cache/" + name + "/data", 100);
        sizes[home(".cache/" + name)] = bytes;
        return home(".cache/" + name);
    }
    void scanNow() { world.send({{"cmd", "scan"}}); }
    // With confirm, answer 0 is queued before sending, picking the first button, Clean. Without it
    // no answer is queued, which the tests treat as nobody pressing Clean. The trash key is sent
    // only when given.
    void clean(nlohmann::json ids, std::optional<bool> trash = std::nullopt, bool confirm = true) {
        if (confirm) world.alerts.answers.push_back(0);
        nlohmann::json message{{"cmd", "clean"}, {"ids", std::move(ids)}};
        if (trash) message["trash"] = *trash;
        world.send(message);
    }
    nlohmann::json lastResult() const { return world.page.payloads("cleanResult").back(); }
    std::string manifest() const { return readFile(roots().manifestFile()); }
    // Runs the engine itself on groups made by hand.
    CleanTally cleanGroups(const std::vector<TidyGroup>& groups, bool trashMode) {
        const auto env = environment();
        SealCache seals(env.roots.sealCacheFile());
        return cleanEngine(CleanContext{env, seals, world.trash, world.clock}, groups, trashMode);
    }
};

// 3000000 + 5000000 + 250000 = 8250000 bytes gives "8.3 MB" in the question, with 8 MB and 250 KB
// per group, so sizes use decimal units. Without an answer the result is cancelled but still
// reports free space, and neither the files nor the manifest are touched.
TEST_F(CleanTest, ConfirmsWithTheExactAmountsAndReturnCancels) {
    cache("a", 3000000);
    cache("b", 5000000);
    file(".mozilla/firefox/Crash Reports/report.dmp", 100);
    sizes[home(".mozilla/firefox/Crash Reports")] = 250000;
    scanNow();
    world.send({{"cmd", "clean"}, {"ids", {"caches", "diag"}}});  // nobody presses Clean

    ASSERT_EQ(world.alerts.shown.size(), 1u);
    const auto& alert = world.alerts.shown[0];
    EXPECT_EQ(alert.message, "Move 8.3 MB to the Trash?");
    EXPECT_EQ(alert.informative,
              "• App & browser caches — 8 MB\n• Crash reports & diagnostics — 250 KB\n\nEvery "
              "item is logged before it's touched, through the same engine as the native Tidy "
              "pane.");
    EXPECT_THAT(alert.buttons, ElementsAre("Clean", "Cancel"));
    EXPECT_EQ(alert.style, AlertStyle::warning);
    const auto result = lastResult();
    EXPECT_EQ(result["cancelled"], true);
    EXPECT_TRUE(result["free"].is_number_integer());
    EXPECT_TRUE(std::filesystem::exists(home(".cache/a")));
    EXPECT_FALSE(std::filesystem::exists(roots().manifestFile()));
}

// What is already in the Trash can only be deleted for good: the question says
// so apart from what goes to the Trash, unless everything goes for good anyway.
TEST_F(CleanTest, TheQuestionSaysWhatGoesToTheTrashAndWhatGoesForGood) {
    // The sizes change in each case below, and scanNow re-reads them, so one pair of entries
    // serves every row.
    const auto cached = cache("a", 0);
    const auto trashed = file(".local/share/Trash/files/old.txt", 50);
    const struct {
        std::int64_t cached, trashed;
        bool trashMode;
        const char* question;
    } cases[] = {
        {3000000, 0, true, "Move 3 MB to the Trash?"},
        {3000000, 0, false, "Permanently clean 3 MB?"},
        {33700000, 55000000, true,
         "Move 33.7 MB to the Trash and permanently delete 55 MB already in the Trash?"},
        {0, 8000, true, "Permanently delete 8 KB already in the Trash?"},
        {33700000, 55000000, false, "Permanently clean 88.7 MB?"},
    };
    for (const auto& c : cases) {
        sizes[cached] = c.cached;
        sizes[trashed] = c.trashed;
        scanNow();
        // confirm is false, so no case removes anything. The two checks after the loop rely on
        // this.
        clean({"caches", "trash"}, c.trashMode, false);  // nobody presses Clean
        EXPECT_EQ(world.alerts.shown.back().message, c.question);
    }
    EXPECT_TRUE(std::filesystem::exists(cached));
    EXPECT_TRUE(std::filesystem::exists(trashed));
}

// The warning is added to the details, and sending trash false must not change the kTrashAll
// preference.
TEST_F(CleanTest, PermanentModeWarnsThatTheTrashIsOff) {
    cache("a", 3000000);
    scanNow();
    clean({"caches"}, false, false);
    EXPECT_TRUE(world.alerts.shown[0].informative.ends_with(
        "\n\n⚠️ Move to the Trash is OFF — these are removed for good."));
    EXPECT_FALSE(world.defaults.flag(prefs::kTrashAll));
}

// Three cancelled answers and no alert: a clean before any scan, ids holding only an unknown id
// and an empty trash group, and ids that are a string rather than a list.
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

// Both items are moved, and freed is 3000000 + 5000000. The manifest opens with a header giving
// the count and mode, then one tab-separated line per item. The tab in "b\tx" is written as
// backslash-t so the fields still split.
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
                              kTime + "\tTRASHED\tcaches\t5000000\t" + home(".cache/b\\tx") +
                              "\t→\t" + trash + "/b\\tx\n");
    // The scan is used up: a second clean finds nothing.
    clean({"caches"}, std::nullopt, false);
    EXPECT_EQ(lastResult()["cancelled"], true);
}

// Even in trash mode, trash entries are deleted for good, the .trashinfo beside them included.
// freed is 55000000 + 33700000 = 88700000, and deleted counts only the 55000000.
TEST_F(CleanTest, TrashCategoryIsDeletedForGoodAndSaysSo) {
    const auto entry = file(".local/share/Trash/files/.npm/index", 5000);
    const auto info = file(".local/share/Trash/info/.npm.trashinfo", 50);
    sizes[home(".local/share/Trash/files/.npm")] = 55000000;
    const auto a = cache("a", 33700000);
    scanNow();
    clean({"trash", "caches"});

    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(std::filesystem::exists(info));
    EXPECT_FALSE(std::filesystem::exists(a));
    const auto result = lastResult();
    EXPECT_EQ(result["freed"], 88700000);
    EXPECT_EQ(result["deleted"], 55000000);
    const auto log = manifest();
    EXPECT_NE(log.find("\tDELETED\ttrash\t55000000\t" + home(".local/share/Trash/files/.npm")),
              std::string::npos);
    EXPECT_NE(log.find("\tTRASHED\tcaches\t33700000\t" + a), std::string::npos);
}

// toTrash makes the group trash its items even though the run is permanent. The header still says
// PERMANENT, and deleted stays 0.
TEST_F(CleanTest, AGroupThatAlwaysTrashesIgnoresPermanentMode) {
    const auto kept = file(".local/share/backups/dev1/Manifest.db", 100);
    TidyGroup group = newGroup(CategoryId::caches);
    group.on = true;
    group.toTrash = true;
    group.items = {{home(".local/share/backups/dev1"), 2000000, ""}};
    const auto tally = cleanGroups({group}, false);
    EXPECT_EQ(tally.freed, 2000000);
    EXPECT_EQ(tally.deleted, 0);
    EXPECT_THAT(world.trash.trashed, ElementsAre(home(".local/share/backups/dev1")));
    EXPECT_NE(manifest().find("\tTRASHED\tcaches\t2000000\t"), std::string::npos);
    EXPECT_NE(manifest().find("mode=PERMANENT"), std::string::npos);
    (void)kept;
}

// Five items are scanned, then four change before the clean. Each changed item is left alone with
// its reason, in the order listed, and failed counts all four. Only the unchanged kept is removed.
TEST_F(CleanTest, ItemsThatChangedSinceTheScanAreLeftAloneWithTheirReasons) {
    const auto kept = cache("kept", 2000000);
    const auto linked = cache("now-a-link", 2000000);
    const auto gone = cache("gone", 2000000);
    const auto app = cache("com.vendor.editor", 2000000);
    file(".mozilla/firefox/Crash Reports/x.dmp", 100);
    const auto reports = home(".mozilla/firefox/Crash Reports");
    sizes[reports] = 300000;
    scanNow();

    std::filesystem::remove_all(linked);
    dir.symlink("home/.cache/now-a-link", dir.makeFolder("elsewhere/precious"));
    std::filesystem::remove_all(gone);
    // "editor" now matches com.vendor.editor, so that entry's app counts as running.
    processes = {"editor"};
    // The crash reports' folder now leads out of the home.
    std::filesystem::rename(home(".mozilla"), dir / "outside-mozilla");
    dir.symlink("home/.mozilla", dir / "outside-mozilla");
    clean({"caches", "diag"}, false);

    const auto result = lastResult();
    EXPECT_EQ(result["failed"], 4);
    EXPECT_EQ(result["leftAlone"],
              (nlohmann::json{{{"path", app}, {"reason", "its app is running"}},
                              {{"path", gone}, {"reason", "no longer there"}},
                              {{"path", linked}, {"reason", "changed into a link since the scan"}},
                              {{"path", reports}, {"reason", "moved since the scan"}}}));
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere/precious"));
    EXPECT_TRUE(std::filesystem::exists(app));
    EXPECT_TRUE(std::filesystem::exists(dir / "outside-mozilla/firefox/Crash Reports/x.dmp"));
    // The header counts five items; each has its line, except the running app's.
    const auto log = manifest();
    EXPECT_NE(log.find("Tidy run · 5 items"), std::string::npos);
    for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
             {gone, "no longer there"},
             {linked, "changed into a link since the scan"},
             {reports, "moved since the scan"}}) {
        // Each item's line carries its own group and scanned size: 300000 under diag for the
        // reports, 2000000 under caches for the rest.
        const auto bytes = path == reports ? "300000" : "2000000";
        EXPECT_NE(log.find("\tFAILED\t" + std::string(path == reports ? "diag" : "caches") + "\t" +
                           bytes + "\t" + path + "\t" + reason + "\n"),
                  std::string::npos)
            << reason;
    }
    // A running app's entry is skipped before logging, so its path appears nowhere in the
    // manifest.
    EXPECT_EQ(log.find(app), std::string::npos);
}

// The folder becomes in use only after the scan, so the check must happen again at clean time. The
// child is polled through /proc as ChildInFolder does, and it is killed only after the clean has
// answered.
TEST_F(CleanTest, AFolderInUseByAProcessIsLeftAlone) {
    const auto busy = cache("busy", 2000000);
    scanNow();
    const auto child = ::fork();
    if (child == 0) {
        if (::chdir(busy.c_str()) == 0) ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        char target[4096] = {};
        const auto cwd = "/proc/" + std::to_string(child) + "/cwd";
        const auto length = ::readlink(cwd.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == busy) break;
        ::usleep(10000);
    }
    clean({"caches"});
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(std::filesystem::exists(busy));
    EXPECT_EQ(lastResult()["leftAlone"], (nlohmann::json{{{"path", busy}, {"reason", "in use"}}}));
}

TEST_F(CleanTest, LocalizationsThatBecameSealedAreLeftAlone) {
    const auto french = file("Apps/A.app/Contents/Resources/fr.lproj/x.strings", 100);
    // A bundle with a signature file next to the localization makes the engine refuse the item: it
    // counts as failed and its file stays.
    file("Apps/A.app/Contents/_CodeSignature/CodeResources", 20);  // unreadable seal
    TidyGroup group = newGroup(CategoryId::caches);
    group.on = true;
    group.items = {{home("Apps/A.app/Contents/Resources/fr.lproj"), 100, ""}};
    EXPECT_EQ(cleanGroups({group}, false).failed, 1);
    EXPECT_TRUE(std::filesystem::exists(french));
}

TEST_F(CleanTest, NoPermanentDeletionWithoutItsManifestLine) {
    const auto a = cache("a", 3000000);
    scanNow();
    // A file put where the state folder goes makes the manifest write fail. The item is then
    // counted failed and kept.
    dir.write("home/.local/state", "a file where the state folder should be");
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
    const auto manifestFile = roots().manifestFile();
    std::filesystem::create_directories(std::filesystem::path(manifestFile).parent_path());
    // Writing the manifest through the /dev/full link fails, so neither item may be deleted and
    // both count as failed.
    std::filesystem::create_symlink("/dev/full", manifestFile);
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
    // Only b fails to move. a and c still go, freed is 3000000 + 7000000, and b gets a FAILED line
    // and never a TRASHED one.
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
    // receive only queues the scan, so its result comes in during the clean queued next. drain
    // then runs both.
    world.bridge->receive({{"cmd", "scan"}});  // its result arrives while the clean runs
    world.alerts.answers.push_back(0);
    world.bridge->receive({{"cmd", "clean"}, {"ids", {"caches"}}});
    world.queues.drain();
    ASSERT_EQ(world.page.payloads("cleanResult").size(), 1u);

    // The later scan's groups survived the clean, so this clean still reaches the question, making
    // a second alert.
    clean({"caches"}, std::nullopt, false);  // the newer scan still offers its groups
    EXPECT_EQ(world.alerts.shown.size(), 2u);
}

// Two cleans are queued on one scan. The first claims the scan before asking, so the second
// answers cancelled without an alert. That answer comes before the first clean's result, freed
// 3000000.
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
