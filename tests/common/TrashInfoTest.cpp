#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "shared/TrashInfo.h"
#include "shared/UniqueFd.h"
#include "support/TempDir.h"

namespace qb {
namespace {

TEST(TrashInfo, PathsKeepOnlyUnreservedBytesAndSlashes) {
    const struct {
        std::string path, written;
    } cases[] = {
        {"/home/ana/Report-1_final.v2~", "/home/ana/Report-1_final.v2~"},
        {"/a b/%/#?&+=", "/a%20b/%25/%23%3F%26%2B%3D"},
        {"/new\nline\ttab", "/new%0Aline%09tab"},
        {"/caf\xc3\xa9", "/caf%C3%A9"},  // UTF-8 bytes one by one, upper-case hex
        {"/old\xe9", "/old%E9"},         // a name that isn't UTF-8 keeps its exact bytes
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trashInfoPath(c.path), c.written) << c.path;
}

TEST(TrashInfo, RecordCarriesThePathAndTheLocalDeletionTime) {
    const char* zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    ::setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east of UTC
    ::tzset();
    const std::time_t deleted = 1700000000;  // 2023-11-14 22:13:20 UTC
    const auto record = trashInfoRecord("/home/ana/My Notes.txt", deleted);
    zone ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(record,
              "[Trash Info]\nPath=/home/ana/My%20Notes.txt\nDeletionDate=2023-11-15T00:13:20\n");
}

TEST(TrashInfo, ANameIsReservedOnceAndNeverThroughALink) {
    test::TempDir dir;
    const auto info = dir.makeFolder("info");
    UniqueFd folder(::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    const auto first = writeTrashInfo(folder.get(), "notes.txt", "record one");
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(test::readFile(info + "/notes.txt.trashinfo"), "record one");
    struct stat made {};
    ASSERT_EQ(::stat((info + "/notes.txt.trashinfo").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);

    const auto again = writeTrashInfo(folder.get(), "notes.txt", "record two");
    EXPECT_EQ(again.error, EEXIST);
    EXPECT_FALSE(again.writeFailed);
    EXPECT_EQ(test::readFile(info + "/notes.txt.trashinfo"), "record one");

    // A link planted at the name is a taken name; what it points to is never made.
    dir.symlink("info/planted.trashinfo", dir / "elsewhere");
    EXPECT_EQ(writeTrashInfo(folder.get(), "planted", "x").error, EEXIST);
    EXPECT_FALSE(test::exists(dir / "elsewhere"));

    // A whole path works as well, for callers that hold no descriptor.
    EXPECT_EQ(writeTrashInfo(AT_FDCWD, info + "/by path", "record three").error, 0);
    EXPECT_EQ(test::readFile(info + "/by path.trashinfo"), "record three");
    EXPECT_EQ(writeTrashInfo(AT_FDCWD, dir / "missing/x", "r").error, ENOENT);
}

}  // namespace
}  // namespace qb
