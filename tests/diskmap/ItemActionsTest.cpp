/*
 * Tests the diskmap item commands trash, deletePerm, moveTo, compress, itemInfo, copyPath,
 * quicklook and openItem, each against fake services and a temporary home. Most tests go through
 * world.send and the world's fakes. The compress tests use the fixture's send, whose bridge is
 * built over Services that hold the ScriptedTools runner in place of the world's tools. result()
 * reads the newest daResult answer. Refusals show up as a "Skipped:" list with one reason per
 * item, either in the confirmation text or in a cancelled result.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "diskmap/DiskmapActions.h"
#include "manifest/DeleteManifest.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "platform/ToolRunner.h"
#include "privileged/SpawnToolRunner.h"
#include "support/Fakes.h"
#include "support/TempDir.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

using test::allocated;
using test::exists;
using test::keysOf;

using nlohmann::json;
using test::readFile;
using test::TempDir;
using test::World;
namespace fs = std::filesystem;

// Lists only the top level by file name, so a test can prove that no stray file, such as the
// private temporary archive, is left behind.
std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// A tool runner whose answers a test writes as a function (e.g. a stand-in for
// ditto that really makes the copy), recording every call.
class ScriptedTools final : public ToolRunner {
  public:
    std::vector<test::ToolCall> calls;
    std::function<ToolOutcome(const std::string&, const std::vector<std::string>&,
                              const ToolOptions&)>
        answer = [](const std::string&, const std::vector<std::string>&, const ToolOptions&) {
            return ToolOutcome{toolNotRun()};
        };
    ToolOutcome run(const std::string& path, const std::vector<std::string>& args,
                    const ToolOptions& options) override {
        calls.push_back({path, args, options});
        return answer(path, args, options);
    }
};

class ItemActionsTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string home = dir.makeFolder("home/me");
    World world{home, registerDiskmapActions};
    ScriptedTools tools;
    // The same services as the world's, except that tools is the fixture's ScriptedTools.
    Services services{home,
                      world.services.dataHome,
                      "",
                      world.alerts,
                      world.folders,
                      world.desktop,
                      world.defaults,
                      world.clock,
                      world.queues,
                      world.trash,
                      tools,
                      world.admin,
                      world.helper};
    std::shared_ptr<PageBridge> bridge = makeBridge();

    std::shared_ptr<PageBridge> makeBridge() {
        auto made = PageBridge::create(services, world.page);
        registerDiskmapActions(*made);
        return made;
    }

    void SetUp() override { world.trash.folder = dir.makeFolder("trash"); }

    // Sends through the bridge whose tools are `tools` and runs all the work.
    void send(const json& message) {
        bridge->receive(message);
        world.queues.drain();
    }
    // Returns an empty object when there is no answer, so indexing it still works after the failed
    // expectation.
    json result() {
        const auto results = world.page.payloads("daResult");
        EXPECT_FALSE(results.empty());
        return results.empty() ? json::object() : results.back();
    }
};

// ---- trash ---------------------------------------------------------------------------

TEST_F(ItemActionsTest, TrashWithNothingAllowedAsksNothingAndExplains) {
    // Home itself is refused as too high up and a missing path as no longer there. No alert is
    // shown, and each refused item is named by its last component.
    world.send({{"cmd", "trash"}, {"paths", {home, home + "/missing.txt"}}});
    EXPECT_TRUE(world.alerts.shown.empty());
    EXPECT_EQ(result(), (json{{"op", "trash"},
                              {"cancelled", true},
                              {"msg",
                               "Nothing could be moved.\n\nSkipped:\n• me — too high up to touch "
                               "safely\n• missing.txt — no longer there"}}));
    // Clearing the page makes result() read the second command's answer.
    world.page.answers.clear();
    world.send({{"cmd", "trash"}});  // no paths at all
    EXPECT_EQ(result(),
              (json{{"op", "trash"}, {"cancelled", true}, {"msg", "Nothing could be moved."}}));
}

// No answer is queued, so the alert cancels. A single item is named in curly quotes, and its size
// is given in allocated bytes.
TEST_F(ItemActionsTest, TrashCancelledByReturnChangesNothing) {
    const auto file = dir.write("home/me/a.txt", std::string(5000, 'a'));
    world.send({{"cmd", "trash"}, {"paths", {file}}});
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    const auto& alert = world.alerts.shown[0];
    EXPECT_EQ(alert.style, AlertStyle::warning);
    EXPECT_EQ(alert.message, "Move “a.txt” to the Trash?");
    EXPECT_EQ(alert.informative,
              formatBytes(allocated(file)) + " — recoverable from the Trash until you empty it.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Move to Trash", "Cancel"}));
    EXPECT_EQ(result(), (json{{"op", "trash"}, {"cancelled", true}}));
    EXPECT_TRUE(exists(file));
}

// The trailing slash on the folder is dropped in the answer's paths, and /etc is refused before
// the alert. c passes every check and is counted in the alert's 3 items, but the fake trash fails
// on it, so ok is 2 and freed leaves out c's allocation. The trash keeps the folder's inner
// layout.
TEST_F(ItemActionsTest, TrashMovesTheAllowedItemsAndReportsTheRest) {
    const auto a = dir.write("home/me/a.txt", std::string(5000, 'a'));
    const auto b = dir.write("home/me/Folder/b.bin", std::string(20000, 'b'));
    const auto c = dir.write("home/me/c.txt", "c");
    const auto folder = home + "/Folder";
    const auto total = allocated(a) + folderSize(folder) + allocated(c);
    world.trash.failFor = {c};
    world.alerts.answers = {0};
    world.send({{"cmd", "trash"}, {"paths", {a, folder + "/", c, "/etc"}}});
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    EXPECT_EQ(world.alerts.shown[0].message, "Move 3 items to the Trash?");
    EXPECT_EQ(world.alerts.shown[0].informative,
              formatBytes(total) +
                  " — recoverable from the Trash until you empty it.\n\nSkipped:\n• etc — too high "
                  "up to touch safely");
    const auto answer = result();
    EXPECT_EQ(keysOf(answer),
              (std::set<std::string>{"op", "ok", "failed", "freed", "paths", "free", "msg"}));
    EXPECT_EQ(answer["op"], "trash");
    EXPECT_EQ(answer["ok"], 2);
    EXPECT_EQ(answer["failed"], json::array({"c.txt"}));
    EXPECT_EQ(answer["freed"], total - allocated(c));
    EXPECT_EQ(answer["paths"], json::array({a, folder, c}));
    EXPECT_EQ(answer["msg"],
              "Moved 2 to the Trash — " + formatBytes(total - allocated(c)) + " reclaimable.");
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(exists(c));
    EXPECT_EQ(readFile(world.trash.folder + "/Folder/b.bin"), std::string(20000, 'b'));
    (void)b;
}

// ---- deletePerm -----------------------------------------------------------------------

TEST_F(ItemActionsTest, DeletePermanentlyWritesTheManifestLineFirst) {
    // Build holds links that point outside home, one to a folder and one to a file. Removing the
    // tree must delete the links themselves, and the check on precious.txt proves their targets
    // survive.
    const auto file = dir.write("home/me/old.log", std::string(9000, 'o'));
    const auto outside = dir.write("keep/precious.txt", "keep me");
    dir.write("home/me/Build/obj/x.o", std::string(3000, 'x'));
    dir.symlink("home/me/Build/link-out", dir / "keep");
    dir.symlink("home/me/Build/obj/file-link", outside);
    const auto build = home + "/Build";
    const auto fileSize = allocated(file);
    const auto total = fileSize + folderSize(build);
    world.alerts.answers = {0};
    world.send({{"cmd", "deletePerm"}, {"paths", {file, build}}});
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    EXPECT_EQ(world.alerts.shown[0].style, AlertStyle::critical);
    EXPECT_EQ(world.alerts.shown[0].message, "Permanently delete 2 items?");
    EXPECT_EQ(world.alerts.shown[0].informative,
              formatBytes(total) + ". This does NOT go to the Trash — there is no undo.");
    EXPECT_EQ(world.alerts.shown[0].buttons,
              (std::vector<std::string>{"Delete permanently", "Cancel"}));
    const auto answer = result();
    EXPECT_EQ(answer["op"], "delete");
    EXPECT_EQ(answer["ok"], 2);
    EXPECT_EQ(answer["failed"], json::array());
    EXPECT_EQ(answer["freed"], total);
    EXPECT_EQ(answer["msg"], "Deleted 2 — " + formatBytes(total) + " freed.");
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(build));
    EXPECT_EQ(readFile(outside), "keep me");  // links were removed, never followed

    // The manifest must hold the exact deleted line for the file, with its allocated size and the
    // fake clock's time, and some line ending in the Build path.
    const auto manifest = readFile(defaultManifestFile(home));
    EXPECT_NE(manifest.find(deletedLine(world.clock.now(), "diskmap", fileSize, file) + "\n"),
              std::string::npos);
    EXPECT_NE(manifest.find("\tDELETED\tdiskmap\t"), std::string::npos);
    EXPECT_NE(manifest.find(build + "\n"), std::string::npos);
}

TEST_F(ItemActionsTest, DeletePermanentlyKeepsItemsWhenTheManifestCannotBeWritten) {
    // A plain file at .local/state stops the state folder from being created, so the manifest
    // cannot be written and the file is kept, reported as failed.
    const auto file = dir.write("home/me/old.log", "o");
    dir.write("home/me/.local/state", "a file where the state folder should go");
    world.alerts.answers = {0};
    world.send({{"cmd", "deletePerm"}, {"paths", {file}}});
    const auto answer = result();
    EXPECT_EQ(answer["ok"], 0);
    EXPECT_EQ(answer["failed"], json::array({"old.log"}));
    EXPECT_EQ(answer["msg"], "Deleted 0 — Zero KB freed.");
    EXPECT_TRUE(exists(file));
}

TEST_F(ItemActionsTest, DeletePermanentlyRefusalsAndCancel) {
    // A relative path is refused as no longer there, named by its last component, "path".
    world.send({{"cmd", "deletePerm"}, {"paths", {"relative/path"}}});
    EXPECT_EQ(result(),
              (json{{"op", "delete"},
                    {"cancelled", true},
                    {"msg", "Nothing could be deleted.\n\nSkipped:\n• path — no longer there"}}));
    const auto file = dir.write("home/me/x.txt", "x");
    // The alert cancels, and since no manifest file appears, the manifest is not written before
    // confirmation.
    world.send({{"cmd", "deletePerm"}, {"paths", {file}}});
    EXPECT_EQ(world.alerts.shown.back().message, "Permanently delete “x.txt”?");
    EXPECT_EQ(result(), (json{{"op", "delete"}, {"cancelled", true}}));
    EXPECT_TRUE(exists(file));
    EXPECT_FALSE(exists(defaultManifestFile(home)));
}

// ---- moveTo -----------------------------------------------------------------------------

TEST_F(ItemActionsTest, MoveToNumbersNamesAndNeverReplaces) {
    // Each name that is already taken gets the next free number before its extension. "a.txt" and
    // "a 2.txt" are taken, so a becomes "a 3.txt". notes has no extension and becomes "notes 2". A
    // dangling link also counts as taken, so b becomes "b 2.txt" and the link is left in place.
    const auto a = dir.write("home/me/a.txt", "new a");
    const auto notes = dir.write("home/me/notes", "new notes");
    const auto b = dir.write("home/me/b.txt", "new b");
    const auto dest = dir.makeFolder("home/me/Dest");
    dir.write("home/me/Dest/a.txt", "old a");
    dir.write("home/me/Dest/a 2.txt", "old a 2");
    dir.write("home/me/Dest/notes", "old notes");
    dir.symlink("home/me/Dest/b.txt", home + "/Dest/nowhere");  // a dangling link
    world.folders.answers.push_back(dest);
    world.send({{"cmd", "moveTo"}, {"paths", {a, notes, b}}});
    ASSERT_EQ(world.folders.titles.size(), 1u);
    // The folder chooser's title counts the items, and the result message names the destination by
    // its last component.
    EXPECT_EQ(world.folders.titles[0], "Move 3 items to…");
    const auto answer = result();
    EXPECT_EQ(keysOf(answer),
              (std::set<std::string>{"op", "ok", "failed", "paths", "free", "msg"}));
    EXPECT_EQ(answer["op"], "move");
    EXPECT_EQ(answer["ok"], 3);
    EXPECT_EQ(answer["msg"], "Moved 3 to Dest.");
    EXPECT_EQ(readFile(dest + "/a 3.txt"), "new a");
    EXPECT_EQ(readFile(dest + "/a.txt"), "old a");
    EXPECT_EQ(readFile(dest + "/a 2.txt"), "old a 2");
    EXPECT_EQ(readFile(dest + "/notes 2"), "new notes");
    EXPECT_EQ(readFile(dest + "/notes"), "old notes");
    EXPECT_EQ(readFile(dest + "/b 2.txt"), "new b");
    EXPECT_TRUE(fs::is_symlink(dest + "/b.txt"));
    EXPECT_FALSE(exists(a) || exists(notes) || exists(b));
}

TEST_F(ItemActionsTest, MoveToCancelledOrRefused) {
    // With no folder answer queued, the move is cancelled. "/" is refused before any chooser
    // opens, so only one title was ever recorded.
    const auto a = dir.write("home/me/one.txt", "1");
    world.send({{"cmd", "moveTo"}, {"paths", {a}}});
    EXPECT_EQ(world.folders.titles.back(), "Move 1 item to…");
    EXPECT_EQ(result(), (json{{"op", "move"}, {"cancelled", true}}));
    EXPECT_TRUE(exists(a));
    world.send({{"cmd", "moveTo"}, {"paths", {"/"}}});
    EXPECT_EQ(
        result(),
        (json{{"op", "move"},
              {"cancelled", true},
              {"msg", "Nothing could be moved.\n\nSkipped:\n• / — too high up to touch safely"}}));
    EXPECT_EQ(world.folders.titles.size(), 1u);
}

// ---- compress (zip) ---------------------------------------------------------------------

TEST_F(ItemActionsTest, CompressArchivesNextToTheItemWithAFreeName) {
    // The scripted runner forwards to the real one, so zip really runs. Each item is archived from
    // home by its bare name, with "--" placed before the name so "-rf" cannot be read as an
    // option. "high" maps to -9. Photos.zip already exists, so the new archive is "Photos 2.zip".
    // The final listing shows the private archive name was renamed away.
    if (::access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed here";
    SpawnToolRunner real;
    tools.answer = [&](const std::string& path, const std::vector<std::string>& args,
                       const ToolOptions& options) { return real.runTool(path, args, options); };
    dir.write("home/me/Photos/one.jpg", std::string(40000, 'p'));
    dir.write("home/me/Photos/two.jpg", std::string(40000, 'q'));
    dir.write("home/me/Photos.zip", "an older archive");
    dir.write("home/me/-rf", std::string(3000, 'r'));
    send({{"cmd", "compress"}, {"paths", {home + "/Photos", home + "/-rf"}}, {"level", "high"}});

    const auto busy = world.page.payloads("daBusy");
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0], (json{{"msg", "Archiving 2 items…"}}));
    ASSERT_EQ(tools.calls.size(), 2u);
    EXPECT_EQ(tools.calls[0].path, "/usr/bin/zip");
    EXPECT_EQ(tools.calls[0].options.workingFolder, home);
    const auto& args = tools.calls[0].args;
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ((std::vector<std::string>(args.begin(), args.begin() + 3)),
              (std::vector<std::string>{"-r", "-9", "-q"}));
    EXPECT_TRUE(args[3].starts_with(".quenbrix-"));  // a private name, renamed when done
    EXPECT_EQ(args[4], "--");
    EXPECT_EQ(args[5], "Photos");
    EXPECT_EQ(tools.calls[1].args[5], "-rf");

    const auto answer = result();
    EXPECT_EQ(keysOf(answer),
              (std::set<std::string>{"op", "ok", "failed", "free", "paths", "msg"}));
    EXPECT_EQ(answer["op"], "zip");
    EXPECT_EQ(answer["ok"], 2);
    EXPECT_EQ(answer["failed"], json::array());
    // The size in the message is the sum of the allocated sizes of the archives that were created.
    const auto archived = allocated(home + "/Photos 2.zip") + allocated(home + "/-rf.zip");
    EXPECT_TRUE(answer["msg"].get<std::string>().starts_with(
        "Created 2 archives — " + formatBytes(archived) + " (originals kept, "));
    EXPECT_EQ(readFile(home + "/Photos.zip"), "an older archive");
    EXPECT_TRUE(exists(home + "/Photos/one.jpg"));
    EXPECT_EQ(listing(home),
              (std::set<std::string>{"Photos", "Photos.zip", "Photos 2.zip", "-rf", "-rf.zip"}));
}

TEST_F(ItemActionsTest, CompressLevelsAndAnAbsentToolChangeNothing) {
    // Unknown levels, such as "ultra" or a number, fall back to -6. The default runner answer
    // makes each archive fail, and the listing check shows nothing was left behind. The expected
    // free value is copied from the answer itself because it cannot be predicted.
    dir.write("home/me/doc.txt", "words");
    const auto before = listing(home);
    for (const auto& [level, flag] : std::vector<std::pair<json, std::string>>{
             {"low", "-1"}, {"med", "-6"}, {"high", "-9"}, {"ultra", "-6"}, {7, "-6"}}) {
        tools.calls.clear();
        world.page.answers.clear();
        send({{"cmd", "compress"}, {"paths", {home + "/doc.txt"}}, {"level", level}});
        ASSERT_EQ(tools.calls.size(), 1u);
        EXPECT_EQ(tools.calls[0].args[1], flag) << level;
        EXPECT_EQ(result(), (json{{"op", "zip"},
                                  {"ok", 0},
                                  {"failed", {"doc.txt"}},
                                  {"free", result()["free"]},
                                  {"paths", {home + "/doc.txt"}},
                                  {"msg", "Couldn't create the archive."}}));
    }
    EXPECT_EQ(listing(home), before);
}

TEST_F(ItemActionsTest, CompressRefusesOnlyWhatTheRemovalScreenRefuses) {
    // Both paths are refused before any work starts, so no busy message is sent: the missing
    // Foo.app as no longer there and the system file as protected.
    send({{"cmd", "compress"}, {"paths", {home + "/Foo.app", "/usr/lib/os-release"}}});
    EXPECT_TRUE(world.page.payloads("daBusy").empty());
    EXPECT_EQ(result()["msg"],
              "Nothing could be archived.\n\nSkipped:\n• Foo.app — no longer there\n• os-release — "
              "protected by the system");
}

// ---- itemInfo, copyPath, quicklook, openItem ----------------------------------------------

TEST_F(ItemActionsTest, ItemInfoByKind) {
    // The kind comes from the last extension in upper case followed by " file", and it is "File"
    // without one and "Folder" for a folder. A missing path still gets a kind from its name, with
    // zero sizes and times. With no path at all, the answer's path is "".
    const auto pdf = dir.write("home/me/Report.pdf", std::string(7000, 'p'));
    dir.write("home/me/notes", "n");
    world.send({{"cmd", "itemInfo"}, {"path", pdf}});
    auto info = world.page.payloads("daInfo").back();
    EXPECT_EQ(keysOf(info), (std::set<std::string>{"path", "name", "logical", "alloc", "compressed",
                                                   "modified", "created", "kind"}));
    EXPECT_EQ(info["path"], pdf);
    EXPECT_EQ(info["name"], "Report.pdf");
    EXPECT_EQ(info["logical"], 7000);
    EXPECT_EQ(info["alloc"], allocated(pdf));
    EXPECT_EQ(info["compressed"], false);
    EXPECT_GT(info["modified"].get<double>(), 1e9);
    EXPECT_TRUE(info["created"].is_number());
    EXPECT_EQ(info["kind"], "PDF file");

    world.send({{"cmd", "itemInfo"}, {"path", home + "/notes"}});
    EXPECT_EQ(world.page.payloads("daInfo").back()["kind"], "File");
    world.send({{"cmd", "itemInfo"}, {"path", home}});
    EXPECT_EQ(world.page.payloads("daInfo").back()["kind"], "Folder");
    world.send({{"cmd", "itemInfo"}, {"path", home + "/gone.tar.gz"}});
    info = world.page.payloads("daInfo").back();
    EXPECT_EQ(info["kind"], "GZ file");
    EXPECT_EQ(info["logical"], 0);
    EXPECT_EQ(info["modified"], 0.0);
    world.send({{"cmd", "itemInfo"}});
    EXPECT_EQ(world.page.payloads("daInfo").back()["path"], "");
    // A version number is no kind.
    for (const char* name : {"python3.11", "backup.20260131", "libfoo.so.6"}) {
        world.send({{"cmd", "itemInfo"}, {"path", home + "/" + name}});
        EXPECT_EQ(world.page.payloads("daInfo").back()["kind"], "File") << name;
    }
}

TEST_F(ItemActionsTest, CopyPathPutsOneLinePerPath) {
    // Paths are joined with newlines and no trailing newline, and the result is silent. An empty
    // list, or a value that is not a list, sends no answer and leaves the clipboard alone, which
    // is why it still holds only the two earlier entries.
    world.send({{"cmd", "copyPath"}, {"paths", {"/a", "/b c", "/d"}}});
    EXPECT_EQ(world.desktop.clipboard, (std::vector<std::string>{"/a\n/b c\n/d"}));
    EXPECT_EQ(result(),
              (json{{"op", "copyPath"}, {"ok", 3}, {"silent", true}, {"msg", "3 paths copied."}}));
    world.send({{"cmd", "copyPath"}, {"paths", {"/a"}}});
    EXPECT_EQ(result()["msg"], "Path copied.");
    world.page.answers.clear();
    world.send({{"cmd", "copyPath"}, {"paths", json::array()}});
    world.send({{"cmd", "copyPath"}, {"paths", "/not-a-list"}});
    EXPECT_TRUE(world.page.answers.empty());
    EXPECT_EQ(world.desktop.clipboard.size(), 2u);
}

TEST_F(ItemActionsTest, QuickLookAndOpenGoToTheDesktopWithoutAnswer) {
    // Only the absolute path reaches the desktop fakes. The relative path and the missing path are
    // dropped, and none of these commands answers the page.
    world.send({{"cmd", "quicklook"}, {"path", home + "/a.png"}});
    world.send({{"cmd", "openItem"}, {"path", home + "/a.png"}});
    world.send({{"cmd", "quicklook"}, {"path", "relative.png"}});
    world.send({{"cmd", "openItem"}});
    EXPECT_EQ(world.desktop.previews, (std::vector<std::string>{home + "/a.png"}));
    EXPECT_EQ(world.desktop.openedPaths, (std::vector<std::string>{home + "/a.png"}));
    EXPECT_TRUE(world.page.answers.empty());
}

}  // namespace
}  // namespace qb
