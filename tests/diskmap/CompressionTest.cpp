/*
 * Tests the sysCompress and sysDecompress commands, registered with a file-system probe whose type
 * and free-space readings the test sets, and a tool runner that records each btrfs call and
 * returns results recorded in advance. Each item runs two calls in order: one sets the compression
 * property, then a defragment rewrite applies it. The saving is read from free-space readings
 * around the rewrite. The tests check the argument lists and options, the messages for each
 * outcome, stopping at a failed step, progress notes for several items, refusal on other file
 * systems, and the "compresses" flag in analyze answers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>

#include "diskmap/Compression.h"
#include "diskmap/DiskmapActions.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "support/Fakes.h"
#include "support/TempDir.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

using nlohmann::json;
using test::allocated;
using test::keysOf;
using test::TempDir;
using test::World;
using namespace std::chrono_literals;

// argvs() expects every recorded call to have run this program.
constexpr const char* kBtrfs = "/usr/bin/btrfs";

// A file system of a chosen type whose free space reads from a queue (the
// last value repeats), as it would settle around each rewrite.
class StandInFileSystem final : public FileSystemProbe {
  public:
    explicit StandInFileSystem(std::int64_t magic) : magic_(magic) {}
    // Starts at {0}, so a test that sets nothing always reads 0 free.
    std::deque<std::int64_t> free{0};
    std::vector<std::string> asked;
    std::optional<std::int64_t> type(const std::string& path) override {
        std::lock_guard lock(mutex_);
        asked.push_back(path);
        return magic_;
    }
    std::optional<std::int64_t> settledFree(const std::string&) override {
        std::lock_guard lock(mutex_);
        const auto value = free.front();
        if (free.size() > 1) free.pop_front();
        return value;
    }

  private:
    std::int64_t magic_;
    std::mutex mutex_;
};

constexpr std::int64_t kExt4Magic = 0xEF53;

// The probe is kept as a member so tests can refill its free queue and read its asked paths after
// the World is built.
class CompressionTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string home = dir.makeFolder("home/me");
    std::shared_ptr<StandInFileSystem> btrfs = std::make_shared<StandInFileSystem>(kBtrfsMagic);
    World world{home, [this](PageBridge& bridge) {
                    registerDiskmapActionsWith(bridge, {.fileSystem = btrfs, .walkPace = {}});
                }};

    // Every btrfs call succeeds with exit 0 unless a test records otherwise.
    void SetUp() override { world.tools.recordAny(kBtrfs, ToolResult{0, "", ""}); }

    json result() {
        const auto results = world.page.payloads("daResult");
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? json::object() : results.back();
    }
    // Collects each call's arguments in order, checking that each ran the btrfs program.
    std::vector<std::vector<std::string>> argvs() const {
        std::vector<std::vector<std::string>> all;
        for (const auto& call : world.tools.calls) {
            EXPECT_EQ(call.path, kBtrfs);
            all.push_back(call.args);
        }
        return all;
    }
};

// A folder gets "-r" on the rewrite and a file does not. Compressing passes "-czstd", while
// decompressing sets the property to "none" and rewrites with no compression flag.
TEST_F(CompressionTest, EachItemGetsThePropertyThenARewrite) {
    const auto folder = dir.makeFolder("home/me/Photos");
    dir.write("home/me/Photos/a.txt", std::string(9000, 'a'));
    const auto file = dir.write("home/me/notes.txt", std::string(5000, 'n'));
    struct Case {
        const char* cmd;
        std::string path;
        std::vector<std::vector<std::string>> argv;
    };
    const Case cases[] = {
        {"sysCompress",
         folder,
         {{"property", "set", folder, "compression", "zstd"},
          {"filesystem", "defragment", "-r", "-czstd", folder}}},
        {"sysCompress",
         file,
         {{"property", "set", file, "compression", "zstd"},
          {"filesystem", "defragment", "-czstd", file}}},
        {"sysDecompress",
         folder,
         {{"property", "set", folder, "compression", "none"},
          {"filesystem", "defragment", "-r", folder}}},
        {"sysDecompress",
         file,
         {{"property", "set", file, "compression", "none"}, {"filesystem", "defragment", file}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.path);
        world.tools.calls.clear();
        world.page.answers.clear();
        world.send({{"cmd", c.cmd}, {"paths", {c.path}}});
        EXPECT_EQ(argvs(), c.argv);
        // Every call runs in the C locale. The property step has a 20 s limit and the rewrite at
        // least 60 s.
        for (const auto& call : world.tools.calls) EXPECT_TRUE(call.options.cLocale);
        ASSERT_EQ(world.tools.calls.size(), 2u);
        EXPECT_EQ(world.tools.calls[0].options.timeLimit, 20s);
        EXPECT_GE(world.tools.calls[1].options.timeLimit, 60s);
        EXPECT_EQ(result()["ok"], 1);
    }
}

TEST_F(CompressionTest, TheSavingIsWhatTheFileSystemGotBack) {
    // btrfs reports compressed data at its full size to stat(2): only its free space tells.
    const auto file = dir.write("home/me/log.txt", std::string(1 << 20, 'x'));
    ::fsync(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const auto size = allocated(file);
    ASSERT_GT(size, 200000);
    // The two readings are taken around the rewrite. 5,200,000 − 5,000,000 = 200000 freed, so the
    // item's "after" is its allocated size minus 200000.
    btrfs->free = {5'000'000, 5'000'000 + 200000};
    // The doubled slash is echoed unchanged in "items", while "paths" carries the normalised file
    // path.
    const auto given = home + "//log.txt";
    world.send({{"cmd", "sysCompress"}, {"paths", {given}}});
    EXPECT_EQ(world.page.payloads("daBusy"),
              (std::vector<json>{{{"msg", "Compressing in place…"}}}));
    auto answer = result();
    EXPECT_EQ(keysOf(answer), (std::set<std::string>{"op", "decompress", "ok", "failed", "items",
                                                     "freed", "paths", "free", "msg"}));
    EXPECT_EQ(answer["op"], "syscomp");
    EXPECT_EQ(answer["decompress"], false);
    EXPECT_EQ(answer["items"],
              (json::array({{{"path", given}, {"before", size}, {"after", size - 200000}}})));
    EXPECT_EQ(answer["freed"], 200000);
    EXPECT_EQ(answer["paths"], json::array({file}));
    EXPECT_EQ(answer["msg"], "Saved " + formatBytes(200000) + " — " + formatBytes(size) + " → " +
                                 formatBytes(size - 200000) + ". Files still open normally.");

    // Undoing takes the space back; "before" is what the item took compressed.
    world.page.answers.clear();
    // Free space falls by 200000 on undo: "before" is size − 200000 and "after" is size, and
    // "freed" stays 0.
    btrfs->free = {5'200'000, 5'000'000};
    world.send({{"cmd", "sysDecompress"}, {"paths", {file}}});
    answer = result();
    EXPECT_EQ(answer["decompress"], true);
    EXPECT_EQ(answer["items"][0]["before"], size - 200000);
    EXPECT_EQ(answer["items"][0]["after"], size);
    EXPECT_EQ(answer["freed"], 0);
    EXPECT_EQ(answer["msg"], "Uncompressed 1 — now using " + formatBytes(size) + ".");

    // The rewrite left compressed data as it was: nothing taken back.
    world.page.answers.clear();
    // One repeated reading means no change, so the message says compression is off without
    // claiming any space.
    btrfs->free = {5'000'000};
    world.send({{"cmd", "sysDecompress"}, {"paths", {file}}});
    EXPECT_EQ(result()["msg"],
              "Compression is off for 1 item — what is already compressed stays so until it is "
              "written again.");

    // Nothing won: already compressed data. A free space that moved the other
    // way (someone else writing) is no negative saving.
    world.page.answers.clear();
    // Free space fell by 1,000,000, yet "after" stays at the full size and the message reports
    // nothing saved instead of a negative saving.
    btrfs->free = {5'000'000, 4'000'000};
    world.send({{"cmd", "sysCompress"}, {"paths", {file}}});
    answer = result();
    EXPECT_EQ(answer["items"][0]["after"], size);
    EXPECT_EQ(answer["msg"],
              "Already as small as it gets — 1 item had nothing left to squeeze "
              "(already compressed data, like video or photos).");
}

// Each case records one failing step ahead of the catch-all success. A refused property stops
// after one call, while a failed or timed-out rewrite (the fourth ToolResult field set) stops
// after two. In each case the file is listed by its base name as failed.
TEST_F(CompressionTest, AFailedStepFailsTheItemAndStopsThere) {
    const auto file = dir.write("home/me/data.bin", "data");
    struct Case {
        const char* name;
        std::vector<std::string> failing;  // the step that goes wrong
        ToolResult result;
        std::size_t calls;
    };
    const Case cases[] = {
        {"property refused", {"property", "set", file, "compression", "zstd"}, {1, "", "ERROR"}, 1},
        {"rewrite failed", {"filesystem", "defragment", "-czstd", file}, {2, "", ""}, 2},
        {"rewrite timed out", {"filesystem", "defragment", "-czstd", file}, {0, "", "", true}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.tools.recordings.clear();
        world.tools.record(kBtrfs, c.failing, c.result);
        world.tools.recordAny(kBtrfs, ToolResult{0, "", ""});
        world.tools.calls.clear();
        world.page.answers.clear();
        world.send({{"cmd", "sysCompress"}, {"paths", {file}}});
        EXPECT_EQ(world.tools.calls.size(), c.calls);
        const auto answer = result();
        EXPECT_EQ(answer["ok"], 0);
        EXPECT_EQ(answer["failed"], json::array({"data.bin"}));
        EXPECT_EQ(answer["items"], json::array());
        EXPECT_EQ(answer["msg"], "Couldn't compress those.");
    }
    // Without the tool at all.
    world.tools.recordings.clear();
    world.page.answers.clear();
    world.send({{"cmd", "sysDecompress"}, {"paths", {file}}});
    EXPECT_EQ(result()["msg"], "Couldn't remove compression.");
}

// The middle path is a symlink to a.txt. Progress notes number the items from the second on, and
// the link is counted as one of the three even though it is never run.
TEST_F(CompressionTest, SeveralItemsReportWhichOneIsBeingRewritten) {
    const auto a = dir.write("home/me/a.txt", "a");
    const auto b = dir.write("home/me/b.txt", "b");
    ASSERT_EQ(::symlink(a.c_str(), (home + "/link").c_str()), 0);
    world.send({{"cmd", "sysCompress"}, {"paths", {a, home + "/link", b}}});
    EXPECT_EQ(world.page.payloads("daBusy"),
              (std::vector<json>{{{"msg", "Compressing in place…"}},
                                 {{"msg", "Compressing in place… 2 of 3"}},
                                 {{"msg", "Compressing in place… 3 of 3"}}}));
    const auto answer = result();
    EXPECT_EQ(answer["ok"], 2);
    // A link is never rewritten: its target could be anywhere.
    EXPECT_EQ(answer["failed"], json::array({"link"}));
    for (const auto& argv : argvs()) EXPECT_NE(argv.back(), home + "/link");
}

// Uses the real statfs probe and a probe answering with kExt4Magic. Both paths are refused before
// any tool runs: home for being too high up, and the file for its file system. The result is a
// cancelled daResult listing why.
TEST(CompressionRefusal, OtherFileSystemsAreRefusedWithoutRunningAnything) {
    TempDir dir;
    const auto home = dir.makeFolder("home/me");
    const auto file = dir.write("home/me/data.bin", "data");
    auto probe = std::make_shared<StatfsProbe>();
    // The test's own folder is the non-compressing fixture; skip where it isn't.
    if (compressesInPlace(*probe, home)) GTEST_SKIP() << "temporary folder is on btrfs";
    for (auto fileSystem : std::vector<std::shared_ptr<FileSystemProbe>>{
             probe, std::make_shared<StandInFileSystem>(kExt4Magic)}) {
        World world{home, [fileSystem](PageBridge& bridge) {
                        registerDiskmapActionsWith(bridge,
                                                   {.fileSystem = fileSystem, .walkPace = {}});
                    }};
        world.tools.recordAny(kBtrfs, ToolResult{0, "", ""});
        world.send({{"cmd", "sysCompress"}, {"paths", {file, home}}});
        EXPECT_TRUE(world.tools.calls.empty());
        EXPECT_TRUE(world.page.payloads("daBusy").empty());
        EXPECT_EQ(world.page.payloads("daResult"),
                  (std::vector<json>{{{"op", "syscomp"},
                                      {"cancelled", true},
                                      {"msg",
                                       "Nothing could be compressed.\n\nSkipped:\n• me — too high "
                                       "up to touch safely\n• data.bin — its file system doesn’t "
                                       "compress files"}}}));
        // Nor is the action offered for the folder.
        world.send({{"cmd", "analyze"}, {"path", home}});
        EXPECT_FALSE(world.page.payloads("analyzeResult").back().contains("compresses"));
    }
}

// On the btrfs probe, an analyze answer carries "compresses": true, and the probe was last asked
// about the analysed folder itself.
TEST_F(CompressionTest, TheFolderAnswerSaysWhenItsFileSystemCompresses) {
    dir.write("home/me/a.txt", "a");
    world.send({{"cmd", "analyze"}, {"path", home}});
    EXPECT_EQ(world.page.payloads("analyzeResult").back()["compresses"], true);
    EXPECT_EQ(btrfs->asked.back(), home);
}

}  // namespace
}  // namespace qb
