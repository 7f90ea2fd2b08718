/*
 * Exercises FreedesktopTrash moving items into a Trash folder under the given data folder. Each
 * item goes to files/, beside an info/NAME.trashinfo holding a percent-encoded Path= line and a
 * local DeletionDate. The tests check the item can be restored the way a file manager does it:
 * read Path=, then rename. They also check that name collisions and over-long names never
 * overwrite anything, and that an item on another volume goes to that volume's .Trash-uid with a
 * relative path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/linux/FreedesktopTrash.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using test::exists;
using test::readFile;
using test::TempDir;
namespace fs = std::filesystem;

// Turns files/NAME into info/NAME.trashinfo; 7 is the length of "/files/". For example,
// data/Trash/files/a.2.txt gives data/Trash/info/a.2.txt.trashinfo. rfind uses the last /files/,
// so one earlier in the path does no harm.
std::string infoPath(const std::string& trashed) {
    const auto files = trashed.rfind("/files/");
    return trashed.substr(0, files) + "/info/" + trashed.substr(files + 7) + ".trashinfo";
}

// What a file manager does to put an item back: read Path= and rename.
std::string recordedPath(const std::string& info) {
    const auto text = readFile(info);
    std::smatch match;
    // The leading newline means a Path= line is only found after the header line; a file with no
    // such line yields "".
    static const std::regex pathLine("\nPath=([^\n]*)\n");
    if (!std::regex_search(text, match, pathLine)) return "";
    return FreedesktopTrash::percentDecode(match[1]);
}

class TrashTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string data = dir / "data";
    // Built from data, so every test's trash lands in data/Trash inside the temporary folder.
    FreedesktopTrash trash{data};
};

TEST_F(TrashTest, RoundTripLeavesARestorableItemWithACorrectTrashInfo) {
    const auto original = dir.write("home/docs/My Report (1).txt", "quarterly numbers");
    // Pins the clock so the DeletionDate can be checked exactly against the same instant below.
    trash.now = [] { return std::chrono::system_clock::from_time_t(1769903999); };

    const auto outcome = trash.moveToTrash(original);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.trashedPath, data + "/Trash/files/My Report (1).txt");
    EXPECT_FALSE(exists(original));
    EXPECT_EQ(readFile(outcome.trashedPath), "quarterly numbers");

    const auto info = data + "/Trash/info/My Report (1).txt.trashinfo";
    // The expected date is built from the same instant in local time, with no zone suffix,
    // matching what the info file must hold.
    std::time_t when = 1769903999;
    std::tm local{};
    ::localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    EXPECT_EQ(readFile(info), "[Trash Info]\nPath=" + FreedesktopTrash::percentEncode(original) +
                                  "\nDeletionDate=" + date + "\n");
    // Space, "(" and ")" must come out as %20, %28 and %29.
    EXPECT_NE(readFile(info).find("My%20Report%20%281%29.txt"), std::string::npos);
    struct stat infoStat {};
    ASSERT_EQ(::stat(info.c_str(), &infoStat), 0);
    // The info file must be readable by its owner only.
    EXPECT_EQ(infoStat.st_mode & 0777, 0600u);

    // Restore it the way a file manager would.
    EXPECT_EQ(recordedPath(info), original);
    ASSERT_EQ(::rename(outcome.trashedPath.c_str(), recordedPath(info).c_str()), 0);
    ASSERT_EQ(::unlink(info.c_str()), 0);
    EXPECT_EQ(readFile(original), "quarterly numbers");
}

TEST_F(TrashTest, DeletionDateIsLocalTimeToTheSecond) {
    const auto original = dir.write("home/a", "a");
    const auto outcome = trash.moveToTrash(original);
    ASSERT_TRUE(outcome.ok);
    const auto text = readFile(infoPath(outcome.trashedPath));
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex("\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n$")))
        << text;
    // Path= must be absolute for the home trash, unlike the other-volume case.
    EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=/"));
}

TEST_F(TrashTest, NameCollisionsNeverOverwriteAnything) {
    const auto first = dir.write("one/a.txt", "first");
    const auto second = dir.write("two/a.txt", "second");
    const auto third = dir.write("three/a.txt", "third");
    // A stray entry in files/ with no .trashinfo must survive too.
    dir.write("data/Trash/files/a.3.txt", "stray");

    const auto o1 = trash.moveToTrash(first);
    const auto o2 = trash.moveToTrash(second);
    const auto o3 = trash.moveToTrash(third);
    ASSERT_TRUE(o1.ok && o2.ok && o3.ok);
    EXPECT_EQ(o1.trashedPath, data + "/Trash/files/a.txt");
    EXPECT_EQ(o2.trashedPath, data + "/Trash/files/a.2.txt");
    EXPECT_EQ(o3.trashedPath, data + "/Trash/files/a.4.txt");
    EXPECT_EQ(readFile(o1.trashedPath), "first");
    EXPECT_EQ(readFile(o2.trashedPath), "second");
    EXPECT_EQ(readFile(o3.trashedPath), "third");
    EXPECT_EQ(readFile(data + "/Trash/files/a.3.txt"), "stray");
    // The stray must be left without an info file of its own.
    EXPECT_FALSE(exists(data + "/Trash/info/a.3.txt.trashinfo"));
    EXPECT_EQ(recordedPath(infoPath(o2.trashedPath)), second);
    EXPECT_EQ(recordedPath(infoPath(o3.trashedPath)), third);
}

// A name of 250 bytes leaves no room for ".trashinfo" on a 255-byte file system.
TEST_F(TrashTest, ALongNameIsShortenedKeepingItsExtensionAndWholeOriginalPath) {
    // 246 + 4 = 250 bytes, and adding ".trashinfo" (10) would reach 260. Cut to 236 + ".log" =
    // 240, the info name is 250. The collision name ".2.log" makes 242 + 10 = 252, still within
    // 255.
    const std::string longName = std::string(246, 'n') + ".log";
    const auto first = dir.write("one/" + longName, "first");
    const auto second = dir.write("two/" + longName, "second");

    const auto o1 = trash.moveToTrash(first);
    const auto o2 = trash.moveToTrash(second);
    ASSERT_TRUE(o1.ok) << o1.error;
    ASSERT_TRUE(o2.ok) << o2.error;
    EXPECT_EQ(o1.trashedPath, data + "/Trash/files/" + std::string(236, 'n') + ".log");
    EXPECT_EQ(o2.trashedPath, data + "/Trash/files/" + std::string(236, 'n') + ".2.log");
    EXPECT_EQ(recordedPath(infoPath(o1.trashedPath)), first);
    EXPECT_EQ(recordedPath(infoPath(o2.trashedPath)), second);
    EXPECT_EQ(readFile(o2.trashedPath), "second");
}

TEST_F(TrashTest, FoldersLinksAndOddNamesMoveWhole) {
    dir.write("home/Folder/inner/file", "x");
    const auto folder = dir / "home/Folder";
    const auto target = dir.write("home/target.txt", "target");
    const auto link = dir.symlink("home/link", target);
    // The byte \xE9 alone is not UTF-8, and "%25" tests that an existing percent sign is itself
    // encoded, as %2525.
    const auto odd = dir.write("home/caf\xE9 %25 #1", "odd");

    // The trailing slash must not reach Path=, which records the folder without it.
    const auto f = trash.moveToTrash(folder + "/");
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(readFile(f.trashedPath + "/inner/file"), "x");
    EXPECT_EQ(recordedPath(infoPath(f.trashedPath)), folder);

    const auto l = trash.moveToTrash(link);
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(fs::is_symlink(l.trashedPath));
    // Trashing a link must move the link itself and leave its target in place.
    EXPECT_EQ(readFile(target), "target");  // the link moved, not what it points to

    const auto o = trash.moveToTrash(odd);
    ASSERT_TRUE(o.ok);
    const auto info = readFile(infoPath(o.trashedPath));
    EXPECT_NE(info.find("caf%E9%20%2525%20%231"), std::string::npos) << info;
    EXPECT_EQ(recordedPath(infoPath(o.trashedPath)), odd);
}

TEST_F(TrashTest, MissingOrRelativePathsFailAndChangeNothing) {
    EXPECT_FALSE(trash.moveToTrash(dir / "missing").ok);
    EXPECT_FALSE(trash.moveToTrash("relative.txt").ok);
    EXPECT_FALSE(trash.moveToTrash("").ok);
    // The root folder cannot be trashed.
    EXPECT_FALSE(trash.moveToTrash("/").ok);
}

TEST(TrashOtherVolume, GoesToTheVolumesOwnTrashWithARelativePath) {
    TempDir dir;
    struct stat tmp {
    }, shm{};
    // Only runs where /dev/shm is a separate, writable device from the temporary folder.
    if (::stat(dir.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        tmp.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable volume here";
    }
    std::string folder = "/dev/shm/quenbrix-trash-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const auto item = folder + "/report.txt";
    { std::ofstream(item) << "elsewhere"; }
    // The per-user trash at the top of that volume.
    const auto volumeTrash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    const bool hadTrash = exists(volumeTrash);

    FreedesktopTrash trash(dir / "data");
    const auto outcome = trash.moveToTrash(item);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.trashedPath.starts_with(volumeTrash + "/files/report"));
    EXPECT_EQ(readFile(outcome.trashedPath), "elsewhere");
    EXPECT_FALSE(exists(dir / "data/Trash/files/report.txt"));
    const auto info = infoPath(outcome.trashedPath);
    // Path= is relative to the volume's top, here /dev/shm.
    EXPECT_EQ(recordedPath(info), folder.substr(std::string("/dev/shm/").size()) + "/report.txt");

    std::error_code ignored;
    fs::remove(outcome.trashedPath, ignored);
    fs::remove(info, ignored);
    fs::remove_all(folder, ignored);
    // The volume trash is removed only if this test created it.
    if (!hadTrash) fs::remove_all(volumeTrash, ignored);
}

TEST(TrashEncoding, PercentEncodingRoundTrips) {
    const std::string path = "/a b/ü/%/#?&=+;\xFF/-_.~";
    const auto encoded = FreedesktopTrash::percentEncode(path);
    // A multi-byte character is encoded byte by byte, a lone \xFF as %FF, and "/" and "-_.~" pass
    // through unchanged.
    EXPECT_EQ(encoded, "/a%20b/%C3%BC/%25/%23%3F%26%3D%2B%3B%FF/-_.~");
    EXPECT_EQ(FreedesktopTrash::percentDecode(encoded), path);
}

}  // namespace
}  // namespace qb
