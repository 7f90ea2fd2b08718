/*
 * Drives the diskmap commands through a World built on a temporary home tree: each test sends JSON
 * messages, reads the page's answers by kind, and compares them with sizes measured directly on
 * disk. A first "analyze" with "remeasure" walks the tree and keeps folder totals in a snapshot;
 * later "analyze" calls for folders below it answer from that snapshot. freshNode measures anew
 * with analyzeFolder and toJson, and is the yardstick for those answers. The later tests cover
 * progress notes, totals after a trash, rings, long folders cut at a child limit, listing with a
 * different last argument to analyzeFolder, and FolderSnapshot used directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "Capabilities.h"
#include "diskmap/Analyze.h"
#include "diskmap/DiskmapActions.h"
#include "diskmap/DiskmapAnswers.h"
#include "support/Fakes.h"
#include "support/TempDir.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

using test::allocated;
using test::keysOf;

using nlohmann::json;
using test::TempDir;
using test::World;

// Scans the node's children in order and returns the first whose name matches, or null when there
// is none.
const json* childNamed(const json& node, const std::string& name) {
    for (const auto& child : node["children"]) {
        if (child["name"] == name) return &child;
    }
    return nullptr;
}

// Members initialise in declaration order: dir must exist before home is made in it, and home
// before world is given it.
class AnalyzeTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string home = dir.makeFolder("home");
    World world{home, registerDiskmapActions};

    // Home holds seven entries that are not hidden (Report.PDF, notes, Projects, OnlyHidden,
    // Empty, Library, link) plus .profile; the default listing therefore has seven children.
    void SetUp() override {
        dir.write("home/Report.PDF", std::string(12000, 'r'));
        dir.write("home/notes", "n");
        dir.write("home/.profile", "p");
        dir.write("home/Projects/app/main.cpp", std::string(40000, 'm'));
        dir.write("home/Projects/.git/config", "c");
        dir.write("home/OnlyHidden/.secret", std::string(9000, 's'));
        dir.makeFolder("home/Empty");
        dir.makeFolder("home/Library/Caches");
        dir.symlink("home/link", "/usr");
    }

    // Old answers are cleared first so exactly one analyzeResult is expected per call. When none
    // arrives, an empty object is returned so the test goes on and reports its own failures.
    json analyze(const json& message) {
        world.page.answers.clear();
        world.send(message);
        const auto answers = world.page.payloads("analyzeResult");
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? json::object() : answers.back();
    }
};

// A node with no path is the home folder under the name "Home". Its count is the number of listed
// children and its bytes the sum of their bytes, so the hidden .profile adds nothing.
TEST_F(AnalyzeTest, NoPathAnalysesTheHomeFolderAsHome) {
    const auto node = analyze({{"cmd", "analyze"}});
    EXPECT_EQ(keysOf(node),
              (std::set<std::string>{"name", "path", "bytes", "dir", "children", "count", "free"}));
    EXPECT_EQ(node["name"], "Home");
    EXPECT_EQ(node["path"], home);
    EXPECT_EQ(node["dir"], true);
    EXPECT_TRUE(node["free"].is_number_integer());
    EXPECT_EQ(node["count"], node["children"].size());
    // Hidden items are off by default.
    EXPECT_EQ(childNamed(node, ".profile"), nullptr);
    std::int64_t sum = 0;
    for (const auto& child : node["children"]) {
        EXPECT_EQ(keysOf(child),
                  (std::set<std::string>{"name", "path", "bytes", "dir", "ext", "mtime", "safety",
                                         "count", "hasChildren", "locked"}));
        sum += child["bytes"].get<std::int64_t>();
    }
    EXPECT_EQ(node["bytes"], sum);
    EXPECT_EQ(node["children"].size(), 7u);
}

// Passing hidden:false explicitly must match the default. File sizes are compared with
// allocated(), which is the space on disk, not the length written.
TEST_F(AnalyzeTest, ChildEntriesByKind) {
    const auto node = analyze({{"cmd", "analyze"}, {"path", "~"}, {"hidden", false}});
    const auto* file = childNamed(node, "Report.PDF");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ((*file)["path"], home + "/Report.PDF");
    EXPECT_EQ((*file)["dir"], false);
    // The extension comes back lower-cased: "Report.PDF" gives "pdf".
    EXPECT_EQ((*file)["ext"], "pdf");
    EXPECT_TRUE((*file)["count"].is_null());
    EXPECT_EQ((*file)["hasChildren"], false);
    EXPECT_EQ((*file)["locked"], false);
    EXPECT_EQ((*file)["bytes"], allocated(home + "/Report.PDF"));
    EXPECT_EQ((*file)["safety"], "review");
    EXPECT_GT((*file)["mtime"].get<double>(), 1e9);

    const auto* plain = childNamed(node, "notes");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ((*plain)["ext"], "");

    const auto* projects = childNamed(node, "Projects");
    ASSERT_NE(projects, nullptr);
    EXPECT_EQ((*projects)["dir"], true);
    EXPECT_EQ((*projects)["ext"], "");
    EXPECT_EQ((*projects)["count"], 2);  // app and .git
    EXPECT_EQ((*projects)["hasChildren"], true);
    EXPECT_EQ((*projects)["bytes"], folderSize(home + "/Projects"));

    const auto* onlyHidden = childNamed(node, "OnlyHidden");
    ASSERT_NE(onlyHidden, nullptr);
    // A child folder's count includes hidden entries even with hidden off: Projects gives 2 and
    // OnlyHidden 1. A root's own count holds only what it lists (see pickFolder below).
    EXPECT_EQ((*onlyHidden)["count"], 1);
    EXPECT_EQ((*onlyHidden)["hasChildren"], true);

    const auto* empty = childNamed(node, "Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ((*empty)["count"], 0);
    EXPECT_EQ((*empty)["hasChildren"], false);
    EXPECT_EQ((*empty)["bytes"], 0);

    const auto* link = childNamed(node, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ((*link)["dir"], false);  // a link is not followed
    EXPECT_TRUE((*link)["count"].is_null());
    // The link's bytes are its own allocation; the folder it points to is never measured.
    EXPECT_EQ((*link)["bytes"], allocated(home + "/link"));
}

// With hidden off, OnlyHidden lists nothing and totals 0. With it on, its one file is listed, and
// the trailing slash in the request is dropped from the returned path.
TEST_F(AnalyzeTest, HiddenFlagListsHiddenEntries) {
    const auto node = analyze({{"cmd", "analyze"}, {"path", home + "/OnlyHidden"}});
    EXPECT_EQ(node["name"], "OnlyHidden");
    EXPECT_EQ(node["children"], json::array());
    EXPECT_EQ(node["bytes"], 0);
    const auto shown =
        analyze({{"cmd", "analyze"}, {"path", home + "/OnlyHidden/"}, {"hidden", true}});
    EXPECT_EQ(shown["path"], home + "/OnlyHidden");
    ASSERT_EQ(shown["children"].size(), 1u);
    EXPECT_EQ(shown["children"][0]["name"], ".secret");
    EXPECT_EQ(shown["bytes"], allocated(home + "/OnlyHidden/.secret"));
}

// "~/" expands to home, and Library's only child Caches is rated "safe". A path of 42 and a hidden
// of "yes" are the wrong JSON types, so the defaults apply: home, with hidden off.
TEST_F(AnalyzeTest, TildePathsAndWrongTypesUseDefaults) {
    const auto sub = analyze({{"cmd", "analyze"}, {"path", "~/Library"}});
    EXPECT_EQ(sub["path"], home + "/Library");
    ASSERT_EQ(sub["children"].size(), 1u);
    EXPECT_EQ(sub["children"][0]["safety"], "safe");
    const auto wrong = analyze({{"cmd", "analyze"}, {"path", 42}, {"hidden", "yes"}});
    EXPECT_EQ(wrong["name"], "Home");
    EXPECT_EQ(childNamed(wrong, ".profile"), nullptr);
}

// A missing folder, a relative path, an empty path and a path to a plain file all give the same
// empty node marked "missing".
TEST_F(AnalyzeTest, UnreadableMissingOrRelativeFoldersGiveEmptyNodes) {
    for (const auto& path :
         {home + "/missing", std::string("relative/folder"), std::string(""), home + "/notes"}) {
        const auto node = analyze({{"cmd", "analyze"}, {"path", path}});
        EXPECT_EQ(node["children"], json::array()) << path;
        EXPECT_EQ(node["bytes"], 0) << path;
        EXPECT_EQ(node["count"], 0) << path;
        // The page says the folder is gone rather than empty.
        EXPECT_EQ(node.value("missing", false), true) << path;
    }
    // An existing empty folder carries neither "missing" nor "unreadable", so the page can tell it
    // from a folder that is gone.
    const auto empty = analyze({{"cmd", "analyze"}, {"path", home + "/Empty"}});
    EXPECT_FALSE(empty.contains("missing"));
    EXPECT_FALSE(empty.contains("unreadable"));
}

// The folder is chmod 0, and capabilities are dropped so that the walk cannot read it. If it stays
// readable, the test is skipped. The locked child is still a folder, but it has no count and adds
// no bytes.
TEST_F(AnalyzeTest, LockedChildFolder) {
    dir.write("home/Locked/inside.bin", std::string(30000, 'l'));
    ASSERT_EQ(::chmod((home + "/Locked").c_str(), 0), 0);
    test::WithoutPermissionOverride asUser;
    if (!asUser.effective((home + "/Locked").c_str())) GTEST_SKIP();
    const auto node = analyze({{"cmd", "analyze"}});
    const auto* locked = childNamed(node, "Locked");
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ((*locked)["dir"], true);
    EXPECT_EQ((*locked)["locked"], true);
    EXPECT_TRUE((*locked)["count"].is_null());
    EXPECT_EQ((*locked)["hasChildren"], false);
    EXPECT_EQ((*locked)["bytes"], 0);
}

// A ChildEntry holding only a name has no modification date, and toJson writes 0.0 for it.
TEST_F(AnalyzeTest, MissingModificationDateIsZero) {
    // A child that vanishes between listing and reading its values.
    auto node = analyzeFolder(home, false, home, 1);
    ChildEntry gone;
    gone.name = "gone";
    node.children.push_back(gone);
    EXPECT_EQ(toJson(node)["children"].back()["mtime"], 0.0);
}

// Without a queued answer the folder dialog closes with nothing chosen: only the title is recorded
// and no answer is posted. Once a folder is queued, it comes back as a "rootResult" and not as an
// "analyzeResult".
TEST_F(AnalyzeTest, PickFolderPostsRootResultOrNothing) {
    world.send({{"cmd", "pickFolder"}});
    ASSERT_EQ(world.folders.titles.size(), 1u);
    EXPECT_EQ(world.folders.titles[0], "Choose a folder to analyse");
    EXPECT_TRUE(world.page.answers.empty());

    world.folders.answers.push_back(home + "/Projects");
    world.send({{"cmd", "pickFolder"}});
    const auto roots = world.page.payloads("rootResult");
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0]["name"], "Projects");
    EXPECT_EQ(roots[0]["count"], 1);  // hidden items off: .git is left out
    EXPECT_TRUE(world.page.payloads("analyzeResult").empty());
}

// The "stat" answer holds exactly total and free, and total is positive for any mounted file
// system.
TEST_F(AnalyzeTest, FreeRefreshPostsStat) {
    world.send({{"cmd", "freeRefresh"}});
    const auto stats = world.page.payloads("stat");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(keysOf(stats[0]), (std::set<std::string>{"total", "free"}));
    EXPECT_GT(stats[0]["total"].get<std::int64_t>(), 0);
}

// The node as a fresh, snapshot-free measure gives it (the free space aside).
json freshNode(const std::string& path, bool hidden, const std::string& home) {
    // Free space can change between two measures, so it is dropped before any comparison.
    auto node = toJson(analyzeFolder(path, hidden, home, 1));
    node.erase("free");
    return node;
}

json withoutFree(json node) {
    node.erase("free");
    return node;
}

// The remeasure at home fills the snapshot. Each later request, with either hidden flag and at any
// depth, must equal a fresh walk of that folder.
TEST_F(AnalyzeTest, NavigationAnswersFromTheFirstMeasure) {
    dir.write("home/Projects/app/deep/er/data.bin", std::string(70000, 'd'));
    dir.write("home/Projects/.git/objects/pack.bin", std::string(50000, 'p'));
    analyze({{"cmd", "analyze"}, {"remeasure", true}, {"hidden", false}});
    for (const auto& [path, hidden] :
         std::vector<std::pair<std::string, bool>>{{home + "/Projects", false},
                                                   {home + "/Projects", true},
                                                   {home + "/Projects/app/deep", true},
                                                   {home, true}}) {
        EXPECT_EQ(withoutFree(analyze({{"cmd", "analyze"}, {"path", path}, {"hidden", hidden}})),
                  freshNode(path, hidden, home))
            << path;
    }
    // Below the first measure nothing is walked again until asked to.
    dir.write("home/Projects/app/deep/more.bin", std::string(90000, 'm'));
    // more.bin was written after the measure, so the kept answer still lacks it and differs from a
    // fresh walk.
    const auto kept = analyze({{"cmd", "analyze"}, {"path", home + "/Projects"}});
    EXPECT_NE(withoutFree(kept), freshNode(home + "/Projects", false, home));
    // Remeasuring Projects/app walks only that folder again. The home answer after it shows the
    // snapshot also adjusted every total above app.
    const auto again =
        analyze({{"cmd", "analyze"}, {"path", home + "/Projects/app"}, {"remeasure", true}});
    EXPECT_EQ(withoutFree(again), freshNode(home + "/Projects/app", false, home));
    // The refresh below carried the difference to the folders above.
    EXPECT_EQ(withoutFree(analyze({{"cmd", "analyze"}, {"path", home}})),
              freshNode(home, false, home));
}

// Every folder the walk reads calls walkPace first, so 25 folders (home and f0..f23) each add 60
// ms. The busy notes must then be spaced in time rather than one per folder.
TEST(AnalyzeProgress, ASlowWalkReportsWhatItHasMetAFewTimesASecond) {
    TempDir dir;
    const auto home = dir.makeFolder("home");
    for (int i = 0; i < 24; ++i)
        dir.write("home/f" + std::to_string(i) + "/data.bin", std::string(5000, 'd'));
    // Each folder the real walk reads takes 60 ms: about 1.4 s in all.
    World world{home, [](PageBridge& bridge) {
                    registerDiskmapActionsWith(
                        bridge, {.walkPace = [] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(60));
                        }});
                }};
    world.send({{"cmd", "analyze"}, {"path", home}, {"remeasure", true}});
    const auto notes = world.page.payloads("daBusy");
    const auto answer = world.page.payloads("analyzeResult").at(0);
    ASSERT_GE(notes.size(), 3u);
    EXPECT_LE(notes.size(), 12u);  // every 250 ms, not for every folder
    // The first note goes out before anything is counted.
    EXPECT_EQ(notes.front(), (json{{"measuring", home}, {"items", 0}, {"bytes", 0}}));
    bool between = false;
    for (size_t i = 1; i < notes.size(); ++i) {
        EXPECT_EQ(keysOf(notes[i]), (std::set<std::string>{"measuring", "items", "bytes"}));
        // Items and bytes never go down from one note to the next, and never pass the final total.
        EXPECT_GE(notes[i]["items"], notes[i - 1]["items"]);
        EXPECT_GE(notes[i]["bytes"], notes[i - 1]["bytes"]);
        EXPECT_LE(notes[i]["bytes"], answer["bytes"]);
        // A note counts as "between" if it has met some items but not yet all the bytes of the
        // answer, which shows it was sent while the walk was still running.
        if (notes[i]["items"] > 0 && notes[i]["bytes"] < answer["bytes"]) between = true;
    }
    EXPECT_TRUE(between) << "no note came from the middle of the walk";
    EXPECT_EQ(withoutFree(answer), freshNode(home, false, home));

    // An answer from what the walk kept is at once and needs none.
    world.page.answers.clear();
    world.send({{"cmd", "analyze"}, {"path", home + "/f3"}});
    EXPECT_TRUE(world.page.payloads("daBusy").empty());
}

// The 200000-byte file is trashed after a full measure. Passing the daResult's paths as "changed"
// must bring every total along the path back in line with a fresh walk.
TEST_F(AnalyzeTest, TotalsAlongThePathFollowATrash) {
    const auto bulk = dir.write("home/Projects/app/bulk.bin", std::string(200000, 'b'));
    const auto home0 = analyze({{"cmd", "analyze"}, {"remeasure", true}});
    world.trash.folder = dir.makeFolder("trash");
    // A single queued alert answer (0) is consumed by the trash command's confirmation.
    world.alerts.answers = {0};
    world.page.answers.clear();
    world.send({{"cmd", "trash"}, {"paths", {bulk}}});
    const auto done = world.page.payloads("daResult");
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(done[0]["ok"], 1);
    const auto after = analyze({{"cmd", "analyze"}, {"path", home}, {"changed", done[0]["paths"]}});
    EXPECT_EQ(withoutFree(after), freshNode(home, false, home));
    // The file no longer exists at its old place, so its allocation is read where it landed in the
    // trash folder. The home total drops by exactly that.
    EXPECT_EQ(after["bytes"].get<std::int64_t>(),
              home0["bytes"].get<std::int64_t>() - allocated(world.trash.folder + "/bulk.bin"));
    EXPECT_EQ(withoutFree(analyze({{"cmd", "analyze"}, {"path", home + "/Projects/app"}})),
              freshNode(home + "/Projects/app", false, home));
    // Changed paths outside what was measured, or not paths at all, change nothing.
    const auto odd = analyze({{"cmd", "analyze"}, {"changed", {"/etc/passwd", "", "rel/x", "/"}}});
    EXPECT_EQ(withoutFree(odd), freshNode(home, false, home));
}

// The rings request answers from the snapshot. It lists folders one to three levels below the
// asked path, largest first, and leaves out the path itself.
TEST_F(AnalyzeTest, RingsGiveThreeLevelsOfKeptFoldersLargestFirst) {
    dir.write("home/Projects/app/deep/er/data.bin", std::string(70000, 'd'));
    analyze({{"cmd", "analyze"}, {"remeasure", true}});
    world.send({{"cmd", "daRings"}, {"path", "~"}});
    const auto rings = world.page.payloads("daRings");
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0]["path"], home);
    std::map<std::string, std::int64_t> folders;
    // Starting from INT64_MAX lets the first folder pass the largest-first check.
    std::int64_t last = INT64_MAX;
    for (const auto& folder : rings[0]["folders"]) {
        folders[folder["path"]] = folder["bytes"];
        EXPECT_LE(folder["bytes"].get<std::int64_t>(), last);
        last = folder["bytes"];
    }
    EXPECT_EQ(folders.at(home + "/Projects"), folderSize(home + "/Projects"));
    EXPECT_EQ(folders.at(home + "/Projects/app"), folderSize(home + "/Projects/app"));
    EXPECT_EQ(folders.at(home + "/Projects/app/deep"), folderSize(home + "/Projects/app/deep"));
    EXPECT_EQ(folders.count(home + "/Projects/app/deep/er"), 0u);  // four levels down
    EXPECT_EQ(folders.count(home), 0u);
    // A folder nothing was kept for has no rings.
    world.send({{"cmd", "daRings"}, {"path", "/nowhere"}});
    EXPECT_EQ(world.page.payloads("daRings").back()["folders"], json::array());
}

// f0..f29 take 20000 bytes each and the other 2070 take 10 bytes. The default answer lists
// kChildLimit children (count 2000) and folds the remaining 100 into one "more" line.
TEST_F(AnalyzeTest, LongFoldersSendTheirLargestChildrenAndOneLineForTheRest) {
    const auto many = dir.makeFolder("home/Many");
    for (int i = 0; i < 2100; ++i)
        dir.write("home/Many/f" + std::to_string(i), std::string(i < 30 ? 20000 : 10, 'x'));
    const auto fresh = freshNode(many, true, home);
    const auto node = analyze({{"cmd", "analyze"}, {"path", many}, {"hidden", true}});
    ASSERT_EQ(node["children"].size(), kChildLimit);
    EXPECT_EQ(node["count"], 2000);
    EXPECT_EQ(node["more"]["count"], 100);
    EXPECT_EQ(node["bytes"], fresh["bytes"]);  // the rest still counts in the total
    std::int64_t listed = 0, smallestKept = INT64_MAX;
    for (const auto& child : node["children"]) {
        listed += child["bytes"].get<std::int64_t>();
        smallestKept = std::min(smallestKept, child["bytes"].get<std::int64_t>());
    }
    EXPECT_EQ(listed + node["more"]["bytes"].get<std::int64_t>(),
              node["bytes"].get<std::int64_t>());
    // If the largest were kept, each of the 100 left out is no bigger than the smallest kept, so
    // together they are at most 100 times it.
    EXPECT_GE(smallestKept * 100,
              node["more"]["bytes"].get<std::int64_t>());  // the largest were kept
    // A limit of 4000 covers all 2100 children, so there is no "more" line and the answer equals a
    // fresh walk.
    const auto all =
        analyze({{"cmd", "analyze"}, {"path", many}, {"hidden", true}, {"limit", 4000}});
    EXPECT_EQ(all["children"].size(), 2100u);
    EXPECT_FALSE(all.contains("more"));
    EXPECT_EQ(withoutFree(all), fresh);
    // A limit of the wrong type or below one step still sends one step.
    for (const json& limit : {json("all"), json(-5), json(10)}) {
        EXPECT_EQ(analyze({{"cmd", "analyze"},
                           {"path", many},
                           {"hidden", true},
                           {"limit", limit}})["children"]
                      .size(),
                  kChildLimit)
            << limit;
    }
}

// This runs on its own temporary tree, not the fixture's. Each entry whose number divides by 11 is
// hidden, each one dividing by 97 is a folder, and the rest are files with or without ".txt".
// Entry 0 is both: ".f0" is a folder holding an empty file.
TEST(AnalyzeFlat, ManyChildrenStatedTogetherGiveTheSameAnswer) {
    TempDir dir;
    const auto flat = dir.makeFolder("flat");
    // Enough children for the listing to use several threads; sizes, kinds,
    // hidden names and folders spread across all of them.
    for (int i = 0; i < 6000; ++i) {
        const auto name = (i % 11 == 0 ? ".f" : "f") + std::to_string(i);
        if (i % 97 == 0) {
            dir.write("flat/" + name + "/inside.bin", std::string(static_cast<size_t>(i), 'i'));
        } else {
            dir.write("flat/" + name + (i % 3 ? ".txt" : ""),
                      std::string(static_cast<size_t>(i % 5000), 'x'));
        }
    }
    const auto alone = toJson(analyzeFolder(flat, true, "", 1));
    ASSERT_EQ(alone["children"].size(), 6000u);
    // Calling analyzeFolder with 3 instead of 1 as its last argument must give the very same JSON,
    // in order and values. The same holds for analyzeKeeping, each run using a snapshot of its
    // own.
    EXPECT_EQ(toJson(analyzeFolder(flat, true, "", 3)), alone);
    FolderSnapshot one, three;
    EXPECT_EQ(toJson(analyzeKeeping(flat, false, "", one, true, 1)),
              toJson(analyzeKeeping(flat, false, "", three, true, 3)));
}

// Six "a" folders of five "b" folders each make 1 + 6 + 30 = 37 folders. That is the smallest
// limit at which the totals are kept.
TEST(FolderSnapshot, KeepsOnlyFoldersAndGivesUpPastItsLimit) {
    TempDir dir;
    const auto root = dir.makeFolder("tree");
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 5; ++b) {
            dir.write("tree/a" + std::to_string(a) + "/b" + std::to_string(b) + "/f.bin",
                      std::string(5000, 'f'));
        }
    }
    for (const size_t limit : {size_t{37}, size_t{1000}}) {
        std::optional<FolderTotals> totals;
        const auto sizes = folderSizesKeepingTotals({root}, limit, totals, 2);
        EXPECT_EQ(sizes[0], folderSize(root)) << limit;
        ASSERT_TRUE(totals.has_value()) << limit;  // 1 + 6 + 30 folders, no files
        EXPECT_EQ(totals->size(), 37u);
        EXPECT_EQ(totals->at(root), sizes[0]);
        EXPECT_EQ(totals->at(root + "/a3"), folderSize(root + "/a3"));
    }
    std::optional<FolderTotals> totals;
    // With a limit one below the folder count, the totals are dropped entirely rather than cut
    // short, while the size itself is still measured.
    const auto sizes = folderSizesKeepingTotals({root}, 36, totals, 2);
    EXPECT_EQ(sizes[0], folderSize(root));
    EXPECT_FALSE(totals.has_value());
}

// Remeasuring /r/a/b from 50 to 20 carries a difference of -30 to each folder above it: /r/a goes
// from 60 to 30 and /r from 100 to 70. The old totals below /r/a/b are replaced by the new ones.
TEST(FolderSnapshot, UpdateCarriesTheDifferenceUpToTheRoot) {
    FolderSnapshot snapshot;
    snapshot.reset("/r",
                   {{"/r", 100}, {"/r/a", 60}, {"/r/a/b", 50}, {"/r/a/b/c", 30}, {"/r/ab", 40}});
    snapshot.update("/r/a/b", FolderTotals{{"/r/a/b/d", 5}}, 20);
    EXPECT_EQ(snapshot.total("/r"), 70);
    EXPECT_EQ(snapshot.total("/r/a"), 30);
    EXPECT_EQ(snapshot.total("/r/a/b"), 20);
    EXPECT_EQ(snapshot.total("/r/a/b/c"), std::nullopt);  // gone with the old measure
    EXPECT_EQ(snapshot.total("/r/a/b/d"), 5);
    // /r/ab only shares a string prefix with /r/a/b, not a path component, so it keeps 40.
    EXPECT_EQ(snapshot.total("/r/ab"), 40);  // a sibling whose name shares a prefix
    // An update for a path outside the snapshot's root changes no total.
    snapshot.update("/elsewhere", FolderTotals{}, 999);
    EXPECT_EQ(snapshot.total("/r"), 70);
    EXPECT_FALSE(snapshot.covers("/elsewhere"));
}

}  // namespace
}  // namespace qb
