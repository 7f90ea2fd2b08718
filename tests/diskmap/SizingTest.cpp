/*
 * Checks that folderSize, itemSize and itemSizes add up the allocated blocks of regular files,
 * each hard-linked name counted again, with hidden files and package folders included and
 * symlinks, pipes, unreadable folders and vanishing folders adding nothing. A fixture tree holds
 * links that point into a sibling folder outside the measured root, so following any link would
 * show up as extra bytes. Each total is checked against a hand-made sum and against an nftw walk,
 * across several width values.
 */
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Capabilities.h"
#include "support/TempDir.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

using test::allocated;
using test::TempDir;

// An independent reference: nftw over regular files, links not followed.
thread_local std::int64_t referenceTotal = 0;
// Adds st_blocks * 512 for each regular file. With FTW_PHYS, symlinks arrive as FTW_SL and are
// skipped, and the pipe passes FTW_F but fails S_ISREG. Each hard-linked name is visited, so each
// is counted. Returning 0 keeps the walk going.
int addRegular(const char*, const struct stat* info, int type, struct FTW*) {
    if (type == FTW_F && S_ISREG(info->st_mode)) referenceTotal += info->st_blocks * 512;
    return 0;
}
// Resets the sum first, so calls made one after another on a thread never add to each other.
std::int64_t referenceSize(const std::string& root) {
    referenceTotal = 0;
    ::nftw(root.c_str(), addRegular, 32, FTW_PHYS);
    return referenceTotal;
}

class SizingTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Default member initializers run before SetUp, and in declaration order, so dir must stay
    // declared above these two.
    std::string root = dir.makeFolder("root");
    std::string outside = dir.makeFolder("outside");

    void SetUp() override {
        dir.write("outside/big.bin", std::string(1 << 20, 'o'));
        dir.write("outside/folder/more.bin", std::string(300000, 'm'));
        dir.write("root/a.bin", std::string(10000, 'a'));
        dir.write("root/.hidden", std::string(5000, 'h'));
        dir.write("root/sub/b.txt", "bbb");
        dir.write("root/sub/.hiddendir/c.bin", std::string(70000, 'c'));
        dir.write("root/Foo.app/Contents/MacOS/Foo", std::string(20000, 'f'));
        // Both links lead into outside, which holds 1 MiB plus 300000 bytes, so a walk that
        // followed them would overshoot expected().
        dir.symlink("root/link-to-file", outside + "/big.bin");
        dir.symlink("root/link-to-folder", outside + "/folder");
        // A second name for a.bin, which is why expected() counts a.bin twice.
        ASSERT_EQ(::link((root + "/a.bin").c_str(), (root + "/sub/hard-a.bin").c_str()), 0);
        ASSERT_EQ(::mkfifo((root + "/sub/pipe").c_str(), 0600), 0);
    }

    // Lists exactly the regular files under root, with a.bin counted twice for its hard link. The
    // links and the pipe are left out.
    std::int64_t expected() const {
        return 2 * allocated(root + "/a.bin") + allocated(root + "/.hidden") +
               allocated(root + "/sub/b.txt") + allocated(root + "/sub/.hiddendir/c.bin") +
               allocated(root + "/Foo.app/Contents/MacOS/Foo");
    }
};

TEST_F(SizingTest, CountsHiddenAndPackageFilesAndHardLinksEachTimeButNoLinks) {
    const auto want = expected();
    ASSERT_GT(want, 0);
    // Proves the nftw reference agrees with the hand sum before it is used as the yardstick in the
    // later tests.
    EXPECT_EQ(want, referenceSize(root));
    EXPECT_EQ(folderSize(root), want);
    // Every width must give the same total, including 8, which is more than the tree has folders.
    for (unsigned width : {1u, 2u, 3u, 8u}) EXPECT_EQ(folderSize(root, width), want) << width;
    EXPECT_EQ(folderSize(root + "/"), want);
}

TEST_F(SizingTest, AnythingButAReadableFolderMeasuresZero) {
    EXPECT_EQ(folderSize(root + "/a.bin"), 0);
    // A link to a folder is not followed, even though its target is a readable folder.
    EXPECT_EQ(folderSize(root + "/link-to-folder"), 0);
    EXPECT_EQ(folderSize(root + "/missing"), 0);
    EXPECT_EQ(folderSize(""), 0);
}

TEST_F(SizingTest, ItemSizeByKind) {
    EXPECT_EQ(itemSize(root), expected());
    EXPECT_EQ(itemSize(root + "/a.bin"), allocated(root + "/a.bin"));
    EXPECT_EQ(itemSize(root + "/link-to-file"), allocated(root + "/link-to-file"));
    // Shows the link's own allocation is counted, not the 1 MiB of its target.
    EXPECT_LT(itemSize(root + "/link-to-file"), allocated(outside + "/big.bin"));
    EXPECT_EQ(itemSize(root + "/link-to-folder"), allocated(root + "/link-to-folder"));
    EXPECT_EQ(itemSize(root + "/missing"), 0);
    EXPECT_EQ(itemSize(root + "/sub/pipe"), 0);
}

TEST_F(SizingTest, ItemSizesMeasuresEverySlotTogether) {
    // Slots mix a folder, a file, a missing path and a folder outside root; results must keep the
    // input order, with 0 for the missing slot.
    const std::vector<std::string> paths{root + "/sub", root + "/a.bin", root + "/missing", outside,
                                         root};
    const auto sizes = itemSizes(paths, 2);
    ASSERT_EQ(sizes.size(), paths.size());
    EXPECT_EQ(sizes[0], referenceSize(root + "/sub"));
    EXPECT_EQ(sizes[1], allocated(root + "/a.bin"));
    EXPECT_EQ(sizes[2], 0);
    EXPECT_EQ(sizes[3], referenceSize(outside));
    EXPECT_EQ(sizes[4], expected());
}

TEST_F(SizingTest, UnreadableFolderIsSkippedNotFatal) {
    dir.write("root/locked/secret.bin", std::string(50000, 's'));
    dir.write("root/locked/deeper/more.bin", std::string(50000, 's'));
    ASSERT_EQ(::chmod((root + "/locked").c_str(), 0), 0);
    test::WithoutPermissionOverride asUser;
    // If the process can still read a mode-0 folder, for example as root, there is nothing to
    // test.
    if (!asUser.effective((root + "/locked").c_str())) GTEST_SKIP() << "cannot drop root's reach";
    // expected() leaves out the locked files, so the total must match it exactly.
    EXPECT_EQ(folderSize(root), expected());
    EXPECT_EQ(folderSize(root, 4), expected());
    EXPECT_EQ(folderSize(root + "/locked"), 0);
}

TEST(SizingWide, ManyFoldersWithEveryWidthGiveTheSameTotal) {
    TempDir dir;
    const auto root = dir.makeFolder("tree");
    // 12 by 12 folders with three files each; the sizes vary with f and b, so no two folders weigh
    // the same.
    for (std::size_t a = 0; a < 12; ++a) {
        for (std::size_t b = 0; b < 12; ++b) {
            const auto folder = "tree/d" + std::to_string(a) + "/e" + std::to_string(b);
            for (std::size_t f = 0; f < 3; ++f) {
                dir.write(folder + "/f" + std::to_string(f),
                          std::string(100 + 3000 * f + 7 * b, 'x'));
            }
        }
    }
    std::string deep = "tree/deep";
    // 200 nested levels, far more than the 32 descriptors the reference walk keeps open, so it
    // must still reach the bottom file.
    for (int level = 0; level < 200; ++level) deep += "/l";
    dir.write(deep + "/bottom.bin", std::string(9000, 'z'));
    const auto want = referenceSize(root);
    for (unsigned width : {1u, 2u, 4u, 16u}) {
        // Five rounds per width, so a total that changes from run to run shows up.
        for (int round = 0; round < 5; ++round) EXPECT_EQ(folderSize(root, width), want) << width;
    }
}

TEST(SizingChurn, FoldersVanishingMidWalkAreSkipped) {
    TempDir dir;
    const auto root = dir.makeFolder("tree");
    for (int a = 0; a < 40; ++a) dir.write("tree/stable" + std::to_string(a) + "/f", "stable");
    const auto stable = referenceSize(root);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        namespace fs = std::filesystem;
        // Each round creates 20 folders, each holding an empty file, then removes them all. A walk
        // can meet folders that vanish partway through.
        for (int round = 0; !stop.load(); ++round) {
            const auto folder = root + "/churn";
            std::error_code ignored;
            for (int i = 0; i < 20; ++i) {
                fs::create_directories(folder + "/x" + std::to_string(i) + "/y", ignored);
                ::close(::open((folder + "/x" + std::to_string(i) + "/y/f").c_str(),
                               O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            }
            fs::remove_all(folder, ignored);
        }
    });
    for (int round = 0; round < 200; ++round) {
        const auto size = folderSize(root, 3);
        // Churn files are empty, so a walk can only add to the stable part or skip it; a lower
        // total means a stable folder was lost.
        EXPECT_GE(size, stable);
    }
    stop = true;
    churn.join();
    // The thread's last step was remove_all, so after join the tree is back to its stable content
    // and both walks must agree.
    EXPECT_EQ(folderSize(root), referenceSize(root));
}

}  // namespace
}  // namespace qb
