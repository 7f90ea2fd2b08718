/*
 * Tests findDuplicates directly on files built in temporary folders, with a fake or ticking clock.
 * The table cases build each fixture from Items, and namesOf turns the outcome into a set of sets
 * of relative names, so neither set order nor file order affects the comparison. Further tests
 * cover hidden files, unreadable copies, large groups of one size, equal answers across thread
 * widths, set order, the time budget and entry cap that end a search early with `truncated`, and
 * roots that are not folders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "Capabilities.h"
#include "FindSupport.h"
#include "diskmap/DiskmapAnswers.h"
#include "diskmap/Duplicates.h"
#include "platform/Paths.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using nlohmann::json;
using test::content;
using test::TempDir;

// One item of a fixture: a file with `text`, a hard link to or a symbolic
// link at `target` (a name of the same fixture).
struct Item {
    // `target` is read only for the two link kinds, and `text` only for files.
    enum Kind { file, hardLink, symLink } kind = file;
    std::string name;
    std::string text;
    std::string target = {};
};

using NameSets = std::set<std::set<std::string>>;

// Drops root and the slash after it from each path. This assumes every reported path lies under
// root.
NameSets namesOf(const DupOutcome& outcome, const std::string& root) {
    NameSets sets;
    for (const auto& set : outcome.sets) {
        std::set<std::string> names;
        for (const auto& file : set.files) names.insert(file.path.substr(root.size() + 1));
        sets.insert(names);
    }
    return sets;
}

struct Case {
    const char* what;
    std::vector<Item> items;
    NameSets expected;
};

// k4096 sits at the size floor and k4095 one byte below it. kPrefix is kPrefixBytes long, so files
// that start with it can differ only after that prefix.
const std::string k4096 = content(4096, 'a');
const std::string k4095 = content(4095, 'b');
const std::string kPrefix = content(kPrefixBytes, 'c');

class DuplicatesTableTest : public ::testing::TestWithParam<Case> {};

// Items are created in list order, so a link's target must appear earlier in the case.
TEST_P(DuplicatesTableTest, FindsExactlyTheseSets) {
    TempDir dir;
    const auto root = dir.makeFolder("root");
    for (const auto& item : GetParam().items) {
        const auto path = root + "/" + item.name;
        if (item.kind == Item::file) {
            dir.write("root/" + item.name, item.text);
        } else if (item.kind == Item::hardLink) {
            ASSERT_EQ(::link((root + "/" + item.target).c_str(), path.c_str()), 0);
        } else {
            // The symbolic link gets an absolute target, so what it points to does not depend on
            // where it lives.
            dir.symlink("root/" + item.name, root + "/" + item.target);
        }
    }
    test::FakeClock clock;
    // Hidden files are left out here, and FakeClock keeps the budget from running out, which is
    // why no case may come back truncated.
    const auto outcome = findDuplicates(root, false, clock);
    EXPECT_EQ(namesOf(outcome, root), GetParam().expected) << GetParam().what;
    EXPECT_FALSE(outcome.truncated);
}

// Two hard links of one file are a single file, so they make no set, and with a third real copy
// the link adds no second member. The links to-a and to-sub are not followed, so sub/b is found
// once. A leading dot hides a file or a whole folder. Test names use the index because the
// descriptions contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DuplicatesTableTest,
    ::testing::Values(
        Case{"4096-byte twins", {{Item::file, "a", k4096}, {Item::file, "b", k4096}}, {{"a", "b"}}},
        Case{"4095-byte twins are below the floor",
             {{Item::file, "a", k4095}, {Item::file, "b", k4095}},
             {}},
        Case{"zero-length files", {{Item::file, "a", ""}, {Item::file, "b", ""}}, {}},
        Case{"equal first 64 KiB, different tail",
             {{Item::file, "a", kPrefix + content(5000, 'x')},
              {Item::file, "b", kPrefix + content(5000, 'y')},
              {Item::file, "c", kPrefix + content(5000, 'x')}},
             {{"a", "c"}}},
        Case{"equal size, different content",
             {{Item::file, "a", content(9000, 'p')}, {Item::file, "b", content(9000, 'q')}},
             {}},
        Case{"hard links of one file are one file",
             {{Item::file, "a", k4096}, {Item::hardLink, "a-link", "", "a"}},
             {}},
        Case{"a hard link joins its copy once",
             {{Item::file, "a", k4096},
              {Item::hardLink, "a-link", "", "a"},
              {Item::file, "b", k4096}},
             {{"a", "b"}}},
        Case{"symbolic links are not followed",
             {{Item::file, "a", k4096},
              {Item::symLink, "to-a", "", "a"},
              {Item::file, "sub/b", k4096},
              {Item::symLink, "to-sub", "", "sub"}},
             {{"a", "sub/b"}}},
        Case{"hidden copies are left out",
             {{Item::file, "a", k4096}, {Item::file, ".b", k4096}, {Item::file, ".h/c", k4096}},
             {}}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

TEST(Duplicates, HiddenCopiesCountWhenAskedFor) {
    TempDir dir;
    const auto root = dir.makeFolder("root");
    dir.write("root/a", k4096);
    dir.write("root/.h/c", k4096);
    test::FakeClock clock;
    EXPECT_EQ(namesOf(findDuplicates(root, true, clock), root), (NameSets{{"a", ".h/c"}}));
}

// a2 and m2 are made unreadable. The m set falls to one file and disappears, while the a set loses
// a2 and keeps a1 and a3. The permission guard stays alive for the findDuplicates call.
TEST(Duplicates, AnUnreadableCopyDropsOutAndNeverLeavesASetOfOne) {
    TempDir dir;
    const auto root = dir.makeFolder("root");
    for (const auto* name : {"a1", "a2", "a3"}) dir.write(std::string("root/") + name, k4096);
    const auto big = content(100000, 'm');
    for (const auto* name : {"m1", "m2"}) dir.write(std::string("root/") + name, big);
    ::chmod((root + "/a2").c_str(), 0);
    ::chmod((root + "/m2").c_str(), 0);
    test::WithoutPermissionOverride unprivileged;
    test::FakeClock clock;
    EXPECT_EQ(namesOf(findDuplicates(root, false, clock), root), (NameSets{{"a1", "a3"}}));
}

// All 73 files are the same size and share kPrefix, so only the bytes after the prefix tell the 70
// a copies, the b pair and the lone c apart.
TEST(Duplicates, ManyCopiesOfOneSizeAreToldApartByContent) {
    // More copies than are read side by side: the large group is hashed file by file.
    TempDir dir;
    const auto root = dir.makeFolder("root");
    const auto a = kPrefix + content(3000, 'a');
    const auto b = kPrefix + content(3000, 'b');
    std::set<std::string> many;
    for (int i = 0; i < 70; ++i) {
        const auto name = "a" + std::to_string(i);
        dir.write("root/" + name, a);
        many.insert(name);
    }
    dir.write("root/b1", b);
    dir.write("root/b2", b);
    dir.write("root/c", kPrefix + content(3000, 'c'));
    test::FakeClock clock;
    EXPECT_EQ(namesOf(findDuplicates(root, false, clock), root), (NameSets{many, {"b1", "b2"}}));
}

// A tree with sets of several sizes in several folders, ties of wasted bytes
// included, for comparing answers across widths.
std::string buildMixedTree(const TempDir& dir) {
    const auto root = dir.makeFolder("mixed");
    for (int folder = 0; folder < 6; ++folder) {
        for (int set = 0; set < 12; ++set) {
            const auto size = static_cast<std::size_t>(4096 + (set % 4) * 70000);
            const auto text = content(size, static_cast<char>('A' + set));
            const auto name = "f" + std::to_string(folder) + "/s" + std::to_string(set);
            dir.write("mixed/" + name + "-x", text);
            if ((folder + set) % 3 != 0) dir.write("mixed/" + name + "-y", text);
        }
        dir.write("mixed/f" + std::to_string(folder) + "/unique",
                  content(static_cast<std::size_t>(30000 + folder), 'u'));
    }
    return root;
}

// Comparing through duplicatesAnswer also checks that the order of sets, ties included, does not
// depend on how many threads read files.
TEST(Duplicates, EveryWidthGivesTheOneThreadAnswer) {
    TempDir dir;
    const auto root = buildMixedTree(dir);
    test::FakeClock clock;
    const auto one = findDuplicates(root, false, clock, {}, 1);
    ASSERT_FALSE(one.sets.empty());
    const auto answerOf = [&](const DupOutcome& outcome) {
        return duplicatesAnswer(root, outcome, setsToSend(outcome));
    };
    for (const unsigned width : {2u, 3u, 8u}) {
        EXPECT_EQ(answerOf(findDuplicates(root, false, clock, {}, width)), answerOf(one))
            << "width " << width;
    }
}

// The copies of each set are spread over folders 1, 2 and 3, so the order cannot follow the walk
// through folders.
TEST(Duplicates, SetsComeMostWastedFirstThenLargerSizes) {
    TempDir dir;
    const auto root = dir.makeFolder("root");
    const auto small = content(5000, 's');
    const auto large = content(10000, 'l');
    const auto middle = content(6000, 't');
    for (const auto* name : {"1/s-a", "2/s-b", "3/s-c"})
        dir.write(std::string("root/") + name, small);
    for (const auto* name : {"1/l-a", "3/l-b"}) dir.write(std::string("root/") + name, large);
    for (const auto* name : {"2/t-a", "2/t-b", "3/t-c"})
        dir.write(std::string("root/") + name, middle);
    test::FakeClock clock;
    const auto outcome = findDuplicates(root, false, clock);
    ASSERT_EQ(outcome.sets.size(), 3u);
    EXPECT_EQ(outcome.sets[0].bytes, 6000);   // 12000 wasted
    EXPECT_EQ(outcome.sets[1].bytes, 10000);  // 10000 wasted, the larger size met first
    EXPECT_EQ(outcome.sets[2].bytes, 5000);   // 10000 wasted
    EXPECT_EQ(outcome.sets[0].wasted(), 12000);
}

struct BudgetCase {
    int step;          // seconds the clock moves on per reading
    std::size_t sets;  // sets found before the budget ran out
};

class DuplicatesBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

// Readings: the start, the root folder opened, then one before each bucket.
TEST_P(DuplicatesBudgetTest, StopsAtTheDeadlineWithWhatItFound) {
    TempDir dir;
    const auto root = dir.makeFolder("Documents");
    for (const int size : {30000, 20000, 10000}) {
        const auto text = content(static_cast<std::size_t>(size), 'k');
        dir.write("Documents/a" + std::to_string(size), text);
        dir.write("Documents/b" + std::to_string(size), text);
    }
    // Each clock reading moves time on by the step, so a larger step spends the budget in fewer
    // readings and fewer buckets are handled.
    test::TickingClock clock(std::chrono::seconds(GetParam().step));
    const auto outcome = findDuplicates(root, false, clock);
    EXPECT_EQ(outcome.sets.size(), GetParam().sets);
    // truncated is expected exactly when fewer than all three sets were found, and any set that
    // was found is the 30000-byte one, which is handled first.
    EXPECT_EQ(outcome.truncated, GetParam().sets < 3);
    if (!outcome.sets.empty()) {
        EXPECT_EQ(outcome.sets[0].bytes, 30000);  // largest first
    }
}

INSTANTIATE_TEST_SUITE_P(Clock, DuplicatesBudgetTest,
                         ::testing::Values(BudgetCase{1, 3}, BudgetCase{11, 3}, BudgetCase{15, 2},
                                           BudgetCase{20, 1}, BudgetCase{50, 0}));

// With the cap at 3, the walk stops before the fourth file, leaving one set of three files that is
// marked truncated. At 4, the whole folder fits.
TEST(Duplicates, TheEntryCapStopsTheWalk) {
    TempDir dir;
    const auto root = dir.makeFolder("root");
    for (const auto* name : {"a", "b", "c", "d"}) dir.write(std::string("root/") + name, k4096);
    test::FakeClock clock;
    DuplicateLimits limits;
    limits.entries = 3;
    const auto outcome = findDuplicates(root, false, clock, limits);
    EXPECT_TRUE(outcome.truncated);
    ASSERT_EQ(outcome.sets.size(), 1u);
    EXPECT_EQ(outcome.sets[0].files.size(), 3u);
    limits.entries = 4;
    EXPECT_FALSE(findDuplicates(root, false, clock, limits).truncated);
}

// A regular file, a symbolic link to a folder that holds twins, a missing path and a relative path
// all give no sets and are not marked truncated, so the link is not followed even as the root.
TEST(Duplicates, ARootThatIsNoFolderFindsNothing) {
    TempDir dir;
    const auto file = dir.write("file", k4096);
    dir.symlink("link", dir.makeFolder("real"));
    dir.write("real/a", k4096);
    dir.write("real/b", k4096);
    test::FakeClock clock;
    for (const auto& root : {file, dir / "link", dir / "missing", std::string("relative")}) {
        const auto outcome = findDuplicates(root, false, clock);
        EXPECT_TRUE(outcome.sets.empty()) << root;
        EXPECT_FALSE(outcome.truncated) << root;
    }
}

}  // namespace
}  // namespace qb
