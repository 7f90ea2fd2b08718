/*
 * Drives the duplicate finder and the duplicate-trash command end to end, through a PageBridge
 * that has the diskmap actions registered and that runs over fake services. The fixture's send
 * hands a JSON message to that bridge and drains the queues, so every answer is already recorded
 * on the fake page when send returns, and lastAnswer reads the newest payload for a callback.
 * Alerts go to ScriptedAlerts, which records each request, can change files while the alert is
 * open, and answers from a queue. A trash request is checked against the last search's sets, and
 * NothingIsAllowedBeforeAnySearch shows that a search runs when there was none.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "FindSupport.h"
#include "diskmap/DiskmapActions.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using nlohmann::json;
using test::content;
using test::exists;
using test::TempDir;

// The temporary ofstream is destroyed at the end of the statement, which flushes and closes it, so
// the file has already grown when the next line runs. The tests use this to make a file's size
// differ from what the search saw.
void appendTo(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
}

// Answers alerts from a list, and runs `during` while an alert is open (the
// user may change files meanwhile).
class ScriptedAlerts final : public Alerts {
  public:
    std::vector<AlertRequest> shown;
    std::deque<int> answers;
    std::function<void()> during;
    // The request is recorded before `during` runs, so an alert counts in `shown` even when the
    // hook changes files. With no answer queued it returns 1, the second button ("Cancel"), so an
    // unscripted alert cancels, as CancelChangesNothing relies on.
    int ask(const AlertRequest& request) override {
        shown.push_back(request);
        if (during) during();
        if (answers.empty()) return 1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Members are built in declaration order, and that order matters: home must exist before world,
// services refers to alerts and to world's fakes, and bridge is built last from services. Services
// takes the ScriptedAlerts instead of world's alerts, so messages must go through this fixture's
// send and not through world.
class DupTrashTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string home = dir.makeFolder("home/me");
    std::string docs = dir.makeFolder("home/me/Documents");
    test::World world{home};
    ScriptedAlerts alerts;
    Services services{home,
                      world.services.dataHome,
                      "",
                      alerts,
                      world.folders,
                      world.desktop,
                      world.defaults,
                      world.clock,
                      world.queues,
                      world.trash,
                      world.tools,
                      world.admin,
                      world.helper};
    // makeBridge runs during member initialisation, after services and the world page it uses are
    // already constructed.
    std::shared_ptr<PageBridge> bridge = makeBridge();
    // Both contents are above the 4096-byte floor, which the 4095-byte small-a and small-b files
    // in the first test fall below.
    std::string photo = content(6000, 'p');
    std::string song = content(70000, 's');

    std::shared_ptr<PageBridge> makeBridge() {
        auto made = PageBridge::create(services, world.page);
        registerDiskmapActions(*made);
        return made;
    }

    // SetUp runs after every member is constructed, so the trash folder is set before any message
    // is sent.
    void SetUp() override { world.trash.folder = dir.makeFolder("trash"); }

    void send(json message) {
        bridge->receive(message);
        world.queues.drain();
    }
    // Writes under Documents and then sets the modification time, because mtime decides which copy
    // of a set is marked to keep.
    std::string file(const std::string& name, const std::string& text, std::time_t mtime) {
        const auto path = dir.write("home/me/Documents/" + name, text);
        test::setMtime(path, mtime);
        return path;
    }
    // EXPECT_FALSE records the failure but lets the test go on, and a null json then stands in for
    // the missing answer.
    json lastAnswer(const std::string& callback) {
        const auto all = world.page.payloads(callback);
        EXPECT_FALSE(all.empty()) << callback;
        return all.empty() ? json() : all.back();
    }
};

// In the expected answer, the copy with the oldest mtime is marked keep and the others follow by
// age (1000, 2000, 3000). Sets are ordered by wasted bytes: the song wastes 70000 × 1 and the
// photo 6000 × 2 = 12000, so the song comes first. The total is 70000 + 12000 = 82000. The
// 4095-byte pair forms no set.
TEST_F(DupTrashTest, TheAnswerKeepsTheOldestAndSumsWhatCouldGo) {
    const auto newest = file("photo copy.jpg", photo, 3000);
    const auto oldest = file("photo.jpg", photo, 1000);
    const auto middle = file("old/photo.jpg", photo, 2000);
    file("song.flac", song, 10);
    file("Backup/song.flac", song, 20);
    file("small-a", content(4095, 'x'), 10);
    file("small-b", content(4095, 'x'), 10);
    // "~/Documents" is read relative to home, which is why the expected paths start with docs.
    send({{"cmd", "daDuplicates"}, {"root", "~/Documents"}});
    EXPECT_EQ(world.page.payloads("daBusy"),
              (std::vector<json>{json{{"msg", "Finding duplicates…"}}}));
    const auto answer = lastAnswer("daDuplicatesResult");
    const auto item = [](const std::string& path, std::int64_t bytes, bool keep) {
        return json{{"path", path},
                    {"name", path.substr(path.rfind('/') + 1)},
                    {"bytes", bytes},
                    {"keep", keep}};
    };
    EXPECT_EQ(answer,
              (json{{"groups",
                     {{{"bytes", 70000},
                       {"count", 2},
                       {"items",
                        {item(docs + "/song.flac", 70000, true),
                         item(docs + "/Backup/song.flac", 70000, false)}}},
                      {{"bytes", 6000},
                       {"count", 3},
                       {"items",
                        {item(oldest, 6000, true), item(middle, 6000, false),
                         item(newest, 6000, false)}}}}},
                    {"total", 82000},
                    {"sets", 2},
                    {"truncated", false},
                    {"note", "2 duplicate sets · up to " + formatBytes(82000) + " reclaimable."}}));
}

// The note uses "set" for one and "sets" for more, names the root by its last component, and says
// "this computer" for an empty root. With 301 pairs only 300 groups are sent, while sets still
// counts 301.
TEST_F(DupTrashTest, NotesForOneSetNoSetAndMoreThanThreeHundred) {
    file("a", photo, 1);
    file("b", photo, 2);
    send({{"cmd", "daDuplicates"}, {"root", docs}});
    EXPECT_EQ(lastAnswer("daDuplicatesResult")["note"],
              "1 duplicate set · up to " + formatBytes(6000) + " reclaimable.");
    ::unlink((docs + "/b").c_str());
    send({{"cmd", "daDuplicates"}, {"root", docs}});
    EXPECT_EQ(lastAnswer("daDuplicatesResult")["note"],
              "No duplicate files found under Documents.");
    send({{"cmd", "daDuplicates"}, {"root", ""}});
    EXPECT_EQ(lastAnswer("daDuplicatesResult")["note"],
              "No duplicate files found under this computer.");

    // Sizes are 4096 + i, so the i = 0 pair is the smallest and is the one left out of the 300
    // groups. The expected total adds only i = 1..300: 300 × 4096 + 45150 = 1273950, the bytes of
    // the groups that are sent. Seeds differ by i, so no two pairs match each other.
    std::int64_t total = 0;
    for (int i = 0; i < 301; ++i) {
        const auto text = content(static_cast<std::size_t>(4096 + i), static_cast<char>(i));
        file("many/" + std::to_string(i) + "-a", text, 1);
        file("many/" + std::to_string(i) + "-b", text, 2);
        if (i > 0) total += 4096 + i;
    }
    send({{"cmd", "daDuplicates"}, {"root", docs + "/many"}});
    const auto answer = lastAnswer("daDuplicatesResult");
    EXPECT_EQ(answer["groups"].size(), 300u);
    EXPECT_EQ(answer["sets"], 301);
    EXPECT_EQ(answer["total"], total);
    EXPECT_EQ(answer["groups"][0]["bytes"], 4096 + 300);
}

// The paths list b twice, which counts once. notes.txt is in no set. x and y are both asked for
// but form one set, so only x goes and y is refused as the last copy, while a is never listed and
// stays. The alert offers 3 moves.
TEST_F(DupTrashTest, TrashMovesChosenCopiesAndRefusesTheLastAndStrangers) {
    const auto a = file("a.jpg", photo, 1);
    const auto b = file("b.jpg", photo, 2);
    const auto c = file("c.jpg", photo, 3);
    const auto x = file("x.flac", song, 1);
    const auto y = file("y.flac", song, 2);
    const auto stranger = file("notes.txt", "mine", 1);
    // Reclaim is measured in allocated blocks, not logical bytes.
    const auto reclaim = test::allocated(b) + test::allocated(c) + test::allocated(x);
    send({{"cmd", "daDuplicates"}, {"root", "~/Documents"}});
    // Answer 0 is the first button, "Move to Trash".
    alerts.answers = {0};
    // These readings bracket the moment the command read free space, so its value can be checked
    // within a margin.
    const auto freeBefore = diskSpace(home).available;
    send({{"cmd", "daDupTrash"}, {"paths", {b, c, stranger, x, y, b}}, {"root", "~/Documents"}});
    const auto freeAfter = diskSpace(home).available;
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].style, AlertStyle::warning);
    EXPECT_EQ(alerts.shown[0].message, "Move 3 duplicates to the Trash?");
    EXPECT_EQ(alerts.shown[0].informative,
              "Reclaims " + formatBytes(reclaim) +
                  ". One copy of each file is always kept. Everything goes to the Trash, so it's "
                  "reversible until you empty it.\n\nSkipped:\n"
                  "• notes.txt — not among the duplicates found\n"
                  "• y.flac — the last copy of its set — one is always kept");
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Move to Trash", "Cancel"}));
    // Free space is the home volume's, which everything else running shares: the answer's
    // reading lies between ours taken before and after, give or take what others wrote meanwhile.
    auto trashed = lastAnswer("daDupTrashed");
    ASSERT_TRUE(trashed["free"].is_number_integer());
    // 64 MiB of slack for other processes writing to the same volume.
    constexpr std::int64_t kOthersWrites = 64 << 20;
    EXPECT_GE(trashed["free"].get<std::int64_t>(), std::min(freeBefore, freeAfter) - kOthersWrites);
    EXPECT_LE(trashed["free"].get<std::int64_t>(), std::max(freeBefore, freeAfter) + kOthersWrites);
    // With the volatile free-space field removed, the rest of the answer can be compared exactly.
    trashed.erase("free");
    EXPECT_EQ(trashed,
              (json{{"moved", 3},
                    {"freed", reclaim},
                    {"paths", {b, c, x}},
                    {"msg", "Removed 3 duplicates — " + formatBytes(reclaim) + " reclaimed."}}));
    EXPECT_TRUE(exists(a));
    EXPECT_TRUE(exists(y));
    EXPECT_FALSE(exists(b));

    // What stayed is no duplicate any more: nothing is allowed, the search runs again.
    world.page.answers.clear();
    send({{"cmd", "daDupTrash"}, {"paths", {a, y}}, {"root", "~/Documents"}});
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(world.page.payloads("daBusy"),
              (std::vector<json>{json{{"msg", ""}}, json{{"msg", "Finding duplicates…"}}}));
    EXPECT_EQ(world.desktop.toasts, (std::vector<std::string>{"Nothing could be removed."}));
    EXPECT_EQ(lastAnswer("daDuplicatesResult")["sets"], 0);
    EXPECT_TRUE(exists(a));
}

// With no earlier search, nothing can be matched against a set: no alert, a toast, and a search
// runs that finds the a/b set.
TEST_F(DupTrashTest, NothingIsAllowedBeforeAnySearch) {
    const auto a = file("a.jpg", photo, 1);
    file("b.jpg", photo, 2);
    send({{"cmd", "daDupTrash"}, {"paths", {a}}, {"root", "~/Documents"}});
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(world.desktop.toasts, (std::vector<std::string>{"Nothing could be removed."}));
    EXPECT_EQ(lastAnswer("daDuplicatesResult")["sets"], 1);
    EXPECT_TRUE(exists(a));
}

// No answer is queued, so ask returns 1 (Cancel), the page gets a silent dupCancel result, and no
// daDupTrashed answer is sent.
TEST_F(DupTrashTest, CancelChangesNothing) {
    const auto a = file("a.jpg", photo, 1);
    const auto b = file("b.jpg", photo, 2);
    send({{"cmd", "daDuplicates"}, {"root", docs}});
    send({{"cmd", "daDupTrash"}, {"paths", {b}}, {"root", docs}});
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Move 1 duplicate to the Trash?");
    EXPECT_EQ(lastAnswer("daResult"), (json{{"op", "dupCancel"}, {"silent", true}}));
    EXPECT_TRUE(world.page.payloads("daDupTrashed").empty());
    EXPECT_TRUE(exists(a) && exists(b));
}

// The hook runs while the confirmation is open. It deletes a, the copy b relied on to stay, and
// grows x, which was chosen to go. After confirming, only q moves: b is kept because moving it
// would leave no copy of its set, x is kept because it no longer matches, and p remains as q's
// kept copy.
TEST_F(DupTrashTest, FilesAreLookedAtAgainRightBeforeTheMove) {
    const auto a = file("a.jpg", photo, 1);
    const auto b = file("b.jpg", photo, 2);
    const auto x = file("x.flac", song, 1);
    const auto y = file("y.flac", song, 2);
    const auto p = file("p.bin", content(8000, 'q'), 1);
    const auto q = file("q.bin", content(8000, 'q'), 2);
    send({{"cmd", "daDuplicates"}, {"root", docs}});
    alerts.answers = {0};
    alerts.during = [&] {
        ::unlink(a.c_str());   // the copy meant to stay is gone
        appendTo(x, "grown");  // the copy to remove changed
    };
    send({{"cmd", "daDupTrash"}, {"paths", {b, x, q}}, {"root", docs}});
    const auto answer = lastAnswer("daDupTrashed");
    EXPECT_EQ(answer["moved"], 1);
    EXPECT_EQ(answer["paths"], json::array({q}));
    EXPECT_TRUE(exists(b));
    EXPECT_TRUE(exists(x));
    EXPECT_TRUE(exists(p));
    (void)y;
}

// Here the change happens before the request, so b is refused while the request is checked and no
// alert is shown.
TEST_F(DupTrashTest, AChangedCopyIsRefusedUpFront) {
    file("a.jpg", photo, 1);
    const auto b = file("b.jpg", photo, 2);
    send({{"cmd", "daDuplicates"}, {"root", docs}});
    appendTo(b, "x");
    send({{"cmd", "daDupTrash"}, {"paths", {b}}, {"root", docs}});
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(world.desktop.toasts, (std::vector<std::string>{"Nothing could be removed."}));
}

// The extra link sits outside the searched root, so the finder sees b only once, but b's data
// keeps a second name. Moving b therefore frees 0 bytes even though it is counted as moved.
TEST_F(DupTrashTest, AHardLinkedCopyFreesNothing) {
    const auto a = file("a.jpg", photo, 1);
    const auto b = file("b.jpg", photo, 2);
    ASSERT_EQ(::link(b.c_str(), (home + "/elsewhere.jpg").c_str()), 0);
    send({{"cmd", "daDuplicates"}, {"root", docs}});
    alerts.answers = {0};
    send({{"cmd", "daDupTrash"}, {"paths", {b}}, {"root", docs}});
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_TRUE(alerts.shown[0].informative.starts_with("Reclaims " + formatBytes(0) + ". "));
    EXPECT_EQ(lastAnswer("daDupTrashed")["freed"], 0);
    EXPECT_EQ(lastAnswer("daDupTrashed")["moved"], 1);
    (void)a;
}

}  // namespace
}  // namespace qb
