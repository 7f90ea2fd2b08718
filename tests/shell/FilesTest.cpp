/*
 * Tests removeTree and the line splitters. removeTree must delete a folder tree, a symlink to a
 * folder or a plain file, removing links themselves without following them, and must report ENOENT
 * or ENOTDIR through its result when nothing can be removed. splitLines yields views of each line
 * without its ending, and splitLineCopies gives the same lines as owned strings.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Text.h"
#include "support/TempDir.h"

namespace qb {
namespace {

TEST(RemoveTree, RemovesLinksAsLinksAndNeverWhatTheyPointTo) {
    test::TempDir dir;
    dir.write("outside/keep.txt", "keep me");
    dir.write("tree/a/b/c.txt", "c");
    dir.write("tree/.hidden", "h");
    dir.symlink("tree/a/to-outside", dir / "outside");
    dir.symlink("tree/dangling", dir / "nothing");
    dir.symlink("folder-link", dir / "outside");
    const auto file = dir.write("file.txt", "f");

    const std::vector<std::string> items{dir / "tree", dir / "folder-link", file};
    for (const auto& item : items) {
        EXPECT_TRUE(removeTree(item)) << item;
        EXPECT_FALSE(test::exists(item)) << item;
    }
    // The links into outside were removed without touching what is inside it.
    EXPECT_EQ(test::readFile(dir / "outside/keep.txt"), "keep me");
}

TEST(RemoveTree, SaysWhyNothingWasRemoved) {
    test::TempDir dir;
    const auto missing = removeTree(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    const auto file = dir.write("file", "x");
    // A path below a plain file cannot exist, so the error is ENOTDIR, and the file itself stays.
    const auto notAFolder = removeTree(file + "/below");
    ASSERT_FALSE(notAFolder);
    EXPECT_EQ(notAFolder.error().code, ENOTDIR);
    EXPECT_TRUE(test::exists(file));
}

TEST(SplitLines, WholeLinesWithoutTheirEnds) {
    using Lines = std::vector<std::string_view>;
    const struct {
        std::string_view text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\r\ntwo\n", {"one", "two"}},
        {"\n\nthree", {"", "", "three"}},
        {"a\rb\n", {"a\rb"}},  // only a "\r" that ends the line goes
    };
    for (const auto& c : cases) EXPECT_EQ(splitLines(c.text), c.lines) << c.text;
    EXPECT_EQ(splitLineCopies("x\r\ny"), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace qb
