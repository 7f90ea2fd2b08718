/*
 * Tests moving an already validated item into the caller's Trash under ~/.local/share/Trash. Each
 * test builds a temporary home holding ~/.local/share and ~/.cache/thing and gives it to the test
 * caller. It validates a path against a layout whose only library root is the home-relative
 * .cache, then moves it with a fixed deletion time. The tests cover free-name choice when names
 * clash, the point where the move gives up, refusing to create missing parents or to follow a
 * linked Trash, refusing items that aren't solely the caller's, and the record's escaping, mode
 * and owner.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "QuenbrixHelper/UserTrash.h"
#include "QuenbrixHelper/Validation.h"
#include "helper/HelperFixtures.h"
#include "support/TempDir.h"

namespace qb::helperd {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

class UserTrashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The caller must be able to reach her own home, as on any machine.
        fs::permissions(dir.path(), fs::perms(0755));
        home = dir.makeFolder("home");
        dir.makeFolder("home/.local/share");
        dir.write("home/.cache/thing", "x");
        // Ownership is handed over only after the files exist. Tests that add items later call
        // giveToCaller again so the new items belong to the caller too.
        test::giveToCaller(home);
    }
    Target target(const std::string& path) {
        // The layout's only entry is {".cache", true}, a home-relative library root, so anything
        // under ~/.cache can be validated and nothing else.
        auto validated = validateTrashTarget(path, test::testCaller(home),
                                             HelperLayout{{}, {}, {{".cache", true}}, {}, ""});
        EXPECT_TRUE(std::holds_alternative<Target>(validated)) << path;
        // After a failed EXPECT, std::get throws bad_variant_access, which ends the test instead
        // of moving an invalid target.
        return std::move(std::get<Target>(validated));
    }
    TrashMove move(const std::string& path) {
        // A fixed deletion time is passed instead of the clock; the record test checks only the
        // date's shape.
        return moveToUserTrash(target(path), test::testCaller(home), 1700000000);
    }
    std::string trash(const std::string& relative) {
        // trash("") yields the Trash folder itself with a trailing slash, which stat accepts.
        return home + "/.local/share/Trash/" + relative;
    }

    TempDir dir;
    std::string home;
};

TEST_F(UserTrashTest, MovesTheItemAndWritesItsRecordForTheCaller) {
    // A space and a percent sign keep the file's own name in files/, but the record's Path has
    // them escaped as %20 and %25.
    const auto item = dir.write("home/.cache/my file%.txt", "x");
    test::giveToCaller(item);
    const auto moved = move(item);
    ASSERT_TRUE(moved.ok) << moved.message;
    EXPECT_EQ(moved.trashedName, "my file%.txt");
    EXPECT_TRUE(fs::exists(trash("files/my file%.txt")));
    EXPECT_FALSE(fs::exists(item));

    const auto record = test::readFile(trash("info/my file%.txt.trashinfo"));
    // The home path is spliced into the regex unescaped, which works because the temporary
    // folder's name holds no regex metacharacters the match would trip on.
    const std::regex shape("\\[Trash Info\\]\nPath=" + home +
                           "/.cache/my%20file%25.txt\n"
                           "DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    EXPECT_TRUE(std::regex_match(record, shape)) << record;

    // The Trash is created private to the caller (0700) and the record 0600. Both must be owned by
    // the caller even when the test itself runs as root.
    struct stat info {};
    ASSERT_EQ(::stat(trash("").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, test::callerUid());
    ASSERT_EQ(::stat(trash("info/my file%.txt.trashinfo").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, test::callerUid());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UserTrashTest, TakenNamesIncludeDanglingLinksAndRecords) {
    // files/thing is a dangling link and info/thing 1.trashinfo is a lone record, so both "thing"
    // and "thing 1" count as taken. A name is free only when neither its file slot nor its record
    // exists, which gives "thing 2".
    dir.makeFolder("home/.local/share/Trash/files");
    dir.makeFolder("home/.local/share/Trash/info");
    dir.symlink("home/.local/share/Trash/files/thing", dir / "nowhere");
    dir.write("home/.local/share/Trash/info/thing 1.trashinfo", "");
    test::giveToCaller(home);
    const auto moved = move(home + "/.cache/thing");
    ASSERT_TRUE(moved.ok) << moved.message;
    EXPECT_EQ(moved.trashedName, "thing 2");
    // A name whose record was reserved but whose file slot was taken is given back.
    EXPECT_FALSE(fs::exists(trash("info/thing.trashinfo")));
}

TEST_F(UserTrashTest, FiveHundredTakenNamesLeaveTheItemInPlace) {
    dir.write("home/.local/share/Trash/info/thing.trashinfo", "");
    // "thing" plus "thing 1" through "thing 498" make 499 taken names. The first move takes "thing
    // 499", and the second, facing 500 taken names, gives up.
    for (int n = 1; n < 499; ++n) {
        dir.write("home/.local/share/Trash/info/thing " + std::to_string(n) + ".trashinfo", "");
    }
    test::giveToCaller(home);
    auto moved = move(home + "/.cache/thing");
    ASSERT_TRUE(moved.ok);
    EXPECT_EQ(moved.trashedName, "thing 499");

    // The re-created file needs giveToCaller again, or validation would refuse it as not the
    // caller's.
    dir.write("home/.cache/thing", "again");
    test::giveToCaller(home);
    moved = move(home + "/.cache/thing");
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.message, "couldn't find a free name in the Trash");
    // A move that found no free name must leave the item where it was.
    EXPECT_TRUE(fs::exists(home + "/.cache/thing"));
}

TEST_F(UserTrashTest, OnlyTheTrashItselfIsEverCreated) {
    // With ~/.local gone, the move is refused rather than recreating ~/.local/share. Only the
    // Trash folder itself may be created.
    fs::remove_all(home + "/.local");
    const auto moved = move(home + "/.cache/thing");
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.message,
              "couldn't move it to the Trash: ~/.local/share is missing or isn't yours");
    EXPECT_FALSE(fs::exists(home + "/.local"));
    EXPECT_TRUE(fs::exists(home + "/.cache/thing"));
}

TEST_F(UserTrashTest, ATrashThatIsALinkIsRefused) {
    const auto elsewhere = dir.makeFolder("elsewhere");
    // The Trash path is a link to an outside folder. The move must refuse it and write nothing
    // into that folder.
    dir.symlink("home/.local/share/Trash", elsewhere);
    test::giveToCaller(home);
    const auto moved = move(home + "/.cache/thing");
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.message,
              "couldn't move it to the Trash: your Trash folder can't be used safely");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::exists(home + "/.cache/thing"));
}

TEST_F(UserTrashTest, OnlyTheCallersOwnSingleNamedItemsAreTaken) {
    // A root-owned file, a root-owned link, and a caller-owned file that has a second hard link
    // must all be refused as kNotYours. The owner checks afterwards show that validation changed
    // no owner, neither of the link's target.
    if (!test::runningAsRoot()) GTEST_SKIP() << "needs root to own items of another user";
    const auto rootFile = dir.write("home/.cache/rootfile", "x");
    const auto target = dir.write("outside-target", "x");
    dir.symlink("home/.cache/rootlink", target);
    ::lchown(rootFile.c_str(), 0, 0);
    ::lchown((home + "/.cache/rootlink").c_str(), 0, 0);
    const auto ownFile = dir.write("home/.cache/own", "x");
    test::giveToCaller(ownFile);
    // The second name, made by link() outside the home, is what makes ownFile no longer the
    // caller's single-named item.
    ASSERT_EQ(::link(ownFile.c_str(), (dir / "second-name").c_str()), 0);

    const HelperLayout layout{{}, {}, {{".cache", true}}, {}, ""};
    for (const auto& path : {rootFile, home + "/.cache/rootlink", ownFile}) {
        const auto validated = validateTrashTarget(path, test::testCaller(home), layout);
        ASSERT_TRUE(std::holds_alternative<std::string>(validated)) << path;
        EXPECT_EQ(std::get<std::string>(validated), kNotYours) << path;
    }
    struct stat info {};
    ASSERT_EQ(::lstat(rootFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
}

TEST(TrashInfoPath, EscapesAllButUnreservedCharacters) {
    // ü is two UTF-8 bytes, escaped as %C3%BC. Slashes stay, while space, %, # and ? are escaped.
    EXPECT_EQ(trashInfoPath("/home/a b/ü%#?.txt"), "/home/a%20b/%C3%BC%25%23%3F.txt");
}

}  // namespace
}  // namespace qb::helperd
