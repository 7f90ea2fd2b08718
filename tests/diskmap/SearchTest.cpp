/*
 * Tests name search at two levels. searchByName walks a folder tree and matches a trimmed,
 * lower-cased term against each entry's own name. The daSearch command on the bridge checks the
 * query first, sends a busy message, then answers with the hits sorted largest first and a note.
 * Hits, entries read and elapsed clock time can each stop the walk early, and the answer is then
 * marked truncated.
 */
#include <gtest/gtest.h>

#include <set>

#include "FindSupport.h"
#include "diskmap/DiskmapActions.h"
#include "diskmap/Search.h"
#include "support/Fakes.h"
#include "support/TempDir.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

using nlohmann::json;
using test::TempDir;

// Every test shares one home and a world whose bridge has the diskmap actions registered.
class SearchTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string home = dir.makeFolder("home/me");
    test::World world{home, registerDiskmapActions};

    // Calls the search directly with a fake clock. Each hit is cut down to its path relative to
    // home, and the list is sorted so the walk order does not matter.
    std::vector<std::string> found(const std::string& query, bool hidden = false) {
        test::FakeClock clock;
        std::vector<std::string> names;
        const auto outcome = searchByName(home, searchTerm(query), hidden, clock);
        for (const auto& hit : outcome.hits) names.push_back(hit.path.substr(home.size() + 1));
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Several cases show what the walk enters. A folder that matches is one hit and is not entered, so
// inside.pdf and ärger-notiz.txt are missing. Symlinks match by their own name but are not
// followed, so outside/far.pdf is never found. Hidden entries, and hidden folders' contents,
// appear only when hidden is true. A name that is not UTF-8 still matches on its ASCII bytes, and
// KELVIN SIGN lower-cases to k, so k.txt finds it.
TEST_F(SearchTest, MatchesNamesOnlyIgnoringCase) {
    dir.write("home/me/Reports/report.PDF", "r");
    dir.write("home/me/Reports/2025/summary.txt", "s");
    dir.write("home/me/pdf stuff/inside.pdf", "i");
    dir.write("home/me/Ärger/ärger-notiz.txt", "n");
    dir.write("home/me/.secret.pdf", "h");
    dir.write("home/me/.cache/other.pdf", "h");
    dir.write("home/me/Temperatur-\xE2\x84\xAA.txt", "kelvin sign");
    dir.write("home/me/raw-\xff-pdf.bin", "not UTF-8");
    dir.symlink("home/me/pdf-link", home + "/Reports");
    dir.symlink("home/me/Reports/link-to-outside", dir.makeFolder("outside"));
    dir.write("outside/far.pdf", "o");
    const struct {
        const char* query;
        bool hidden;
        std::vector<std::string> names;
    } cases[] = {
        {"PDF", false, {"Reports/report.PDF", "pdf stuff", "pdf-link", "raw-\xff-pdf.bin"}},
        {"  pdf\t",
         true,
         {".cache/other.pdf", ".secret.pdf", "Reports/report.PDF", "pdf stuff", "pdf-link",
          "raw-\xff-pdf.bin"}},
        {"reports", false, {"Reports"}},  // a folder's name does not make its files match
        {"summary", false, {"Reports/2025/summary.txt"}},
        {"ÄRGER", false, {"Ärger"}},
        {"k.txt", false, {"Temperatur-\xE2\x84\xAA.txt"}},
        {"zzz", false, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.query, c.hidden), c.names) << c.query;
}

// termLength counts characters, not bytes: "éé" is four bytes but gives 2.
TEST_F(SearchTest, TermsAreTrimmedLowerCasedAndCountedInCharacters) {
    EXPECT_EQ(searchTerm(" \tRÉsumé \t"), "résumé");
    EXPECT_EQ(termLength(searchTerm("  a ")), 1u);
    EXPECT_EQ(termLength("éé"), 2u);
}

// Music matches as a folder and is reported once with the whole folder's size, which is larger
// than either file, so it sorts first. File sizes are allocated bytes, extensions are lower-cased,
// and the safety level comes from the name, so .LOG gives safe.
TEST_F(SearchTest, AnswersLargestFirstWithAWholeFolderAsOneHit) {
    dir.write("home/me/Music/Albums/a.flac", std::string(300000, 'a'));
    dir.write("home/me/Music/Albums/b.flac", std::string(100000, 'b'));
    dir.write("home/me/Docs/music.txt", std::string(5000, 'm'));
    dir.write("home/me/Docs/Music notes.LOG", std::string(60000, 'n'));
    world.send({{"cmd", "daSearch"}, {"query", "Music"}});
    ASSERT_EQ(world.page.payloads("daBusy"),
              (std::vector<json>{json{{"msg", "Searching for “Music”…"}}}));
    const auto answer = world.page.payloads("daSearchResult").at(0);
    EXPECT_EQ(test::keysOf(answer), (std::set<std::string>{"query", "items", "truncated", "note"}));
    EXPECT_EQ(answer["query"], "Music");
    EXPECT_EQ(answer["truncated"], false);
    EXPECT_EQ(answer["note"], "3 matches.");
    ASSERT_EQ(answer["items"].size(), 3u);
    const auto& folder = answer["items"][0];
    EXPECT_EQ(test::keysOf(folder),
              (std::set<std::string>{"name", "path", "bytes", "dir", "ext", "mtime", "safety"}));
    EXPECT_EQ(folder["path"], home + "/Music");
    EXPECT_EQ(folder["bytes"], folderSize(home + "/Music"));
    EXPECT_EQ(folder["dir"], true);
    EXPECT_EQ(folder["ext"], "");
    EXPECT_EQ(folder["safety"], "review");
    EXPECT_GT(folder["mtime"].get<double>(), 0);
    EXPECT_EQ(answer["items"][1]["name"], "Music notes.LOG");
    EXPECT_EQ(answer["items"][1]["ext"], "log");
    EXPECT_EQ(answer["items"][1]["safety"], "safe");
    EXPECT_EQ(answer["items"][1]["bytes"], test::allocated(home + "/Docs/Music notes.LOG"));
    EXPECT_EQ(answer["items"][2]["name"], "music.txt");
}

// A leading ~/ in root means the home folder, and an empty root means the whole computer. A
// relative root without ~, or a file as root, finds nothing. A root that is not a string falls
// back to home. The note names the root by its last component.
TEST_F(SearchTest, NotesForOneHitNoHitAndEveryRoot) {
    dir.write("home/me/Documents/tax-2025.ods", "t");
    const struct {
        json message;
        std::string note;
    } cases[] = {
        {{{"query", "TAX"}}, "1 match."},
        {{{"query", "zz"}, {"root", "~/Documents"}},
         "No files or folders matching “zz” under Documents."},
        {{{"query", "tax"}, {"root", "~/Documents"}, {"hidden", "yes"}}, "1 match."},
        {{{"query", "zz"}, {"root", ""}}, "No files or folders matching “zz” under this computer."},
        {{{"query", "tax"}, {"root", "Documents"}},
         "No files or folders matching “tax” under Documents."},
        {{{"query", "tax"}, {"root", home + "/Documents/tax-2025.ods"}},
         "No files or folders matching “tax” under tax-2025.ods."},
        {{{"query", "tax"}, {"root", 42}}, "1 match."},
    };
    for (const auto& c : cases) {
        // Earlier answers are cleared so each case sees only its own result.
        world.page.answers.clear();
        auto message = c.message;
        message["cmd"] = "daSearch";
        world.send(message);
        const auto answers = world.page.payloads("daSearchResult");
        ASSERT_EQ(answers.size(), 1u) << message;
        EXPECT_EQ(answers[0]["note"], c.note) << message;
    }
}

// Queries shorter than two characters after trimming, and the 256-character one, are answered
// straight away with no busy message and no walk. A query that is not a string is echoed back as
// "".
TEST_F(SearchTest, ShortOrOverlongQueriesAnswerAtOnce) {
    const struct {
        json query;
        const char* note;
    } cases[] = {
        {"a", "Type at least two characters."},
        {"  a\t", "Type at least two characters."},
        {"é", "Type at least two characters."},
        {"", "Type at least two characters."},
        {nullptr, "Type at least two characters."},
        {std::string(256, 'x'), "That is longer than any file name can be."},
    };
    for (const auto& c : cases) {
        world.page.answers.clear();
        world.send({{"cmd", "daSearch"}, {"query", c.query}});
        EXPECT_TRUE(world.page.payloads("daBusy").empty());
        const auto query = c.query.is_string() ? c.query : json("");
        EXPECT_EQ(world.page.payloads("daSearchResult"),
                  (std::vector<json>{json{{"query", query},
                                          {"items", json::array()},
                                          {"truncated", false},
                                          {"note", c.note}}}));
    }
}

// 401 matching files, but the hit cap stops the walk at 400 and marks the answer truncated with
// the stopped-early note.
TEST_F(SearchTest, FourHundredHitsStopTheWalk) {
    for (int i = 0; i < 401; ++i) dir.write("home/me/many/hit-" + std::to_string(i), "");
    world.send({{"cmd", "daSearch"}, {"query", "hit-"}});
    const auto answer = world.page.payloads("daSearchResult").at(0);
    EXPECT_EQ(answer["items"].size(), 400u);
    EXPECT_EQ(answer["truncated"], true);
    EXPECT_EQ(answer["note"], "400+ matches (stopped early — narrow the search or a folder).");
}

// The ticking clock moves forward by step on every reading. A large step uses up the time budget
// before sub, or before anything, is read. An entry cap of 2 lets top-match.txt and sub be read
// but not the file inside sub, so only one hit comes back.
TEST_F(SearchTest, TheEntryCapAndTheClockStopTheWalk) {
    dir.write("home/me/top-match.txt", "t");
    dir.write("home/me/sub/deep-match.txt", "d");
    // Readings: the start, the home folder opened, then "sub" opened.
    const struct {
        int step;
        std::int64_t entries;
        std::size_t hits;
        bool truncated;
    } cases[] = {
        {1, 400000, 2, false},
        {15, 400000, 1, true},  // 20 s spent when "sub" is opened
        {21, 400000, 0, true},  // spent before anything was read
        {1, 2, 1, true},        // "sub" read, its file not
    };
    // Each case gets a fresh clock and default limits except the entry cap, so the cases do not
    // affect each other.
    for (const auto& c : cases) {
        test::TickingClock clock(std::chrono::seconds(c.step));
        SearchLimits limits;
        limits.entries = c.entries;
        const auto outcome = searchByName(home, "match", false, clock, limits);
        EXPECT_EQ(outcome.hits.size(), c.hits) << c.step << " " << c.entries;
        EXPECT_EQ(outcome.truncated, c.truncated) << c.step << " " << c.entries;
    }
}

}  // namespace
}  // namespace qb
