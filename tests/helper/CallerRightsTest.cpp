/*
 * Unit tests for three helper pieces: taking on a caller's rights on one thread, shortening names
 * for the Trash, and turning a wait status into an exit status. The rights test needs root and
 * uses a mutex, a condition variable and a step counter to make a second thread check its own
 * rights while the first thread holds the caller's. The name test is a table of name, number, byte
 * limit and expected result.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "QuenbrixHelper/Caller.h"
#include "QuenbrixHelper/HelperTool.h"
#include "QuenbrixHelper/UserTrash.h"
#include "helper/HelperFixtures.h"
#include "support/TempDir.h"

namespace qb::helperd {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Reports whether the current thread may open the file for reading, closing any descriptor it got.
bool canOpen(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

TEST(CallerRights, TheKernelJudgesTheThreadAsTheCallerUntilTheyEnd) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "needs root to take on another user's rights";
    TempDir dir;
    const auto secret = dir.write("secret", "x");
    ::chmod(secret.c_str(), 0600);
    const auto shared = dir.write("group-readable", "x");
    ::chown(shared.c_str(), 0, 4242);
    ::chmod(shared.c_str(), 0640);
    // The folder must be searchable by the caller, or no file inside could be opened whatever its
    // own mode.
    fs::permissions(dir.path(), fs::perms(0755));
    const auto own = dir.makeFolder("own");
    ::chown(own.c_str(), test::kNobody, test::kNogroup);
    // The caller is nobody with nogroup plus supplementary group 4242, the group that owns the
    // group-readable file.
    CallerIdentity caller{
        test::kNobody, test::kNogroup, "nobody", dir.path(), {test::kNogroup, 4242}};
    // A thread of the daemon that was already running keeps root's rights throughout.
    std::mutex mutex;
    std::condition_variable turn;
    int step = 0;
    bool otherThread = false;
    // Waits for step 1, which is set only once the caller's rights are in force on the test
    // thread, then records whether this thread still reads the root-only file and lacks group
    // 4242.
    std::thread other([&] {
        std::unique_lock lock(mutex);
        turn.wait(lock, [&] { return step == 1; });
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        // std::max keeps the range empty when getgroups fails and returns -1.
        otherThread = canOpen(secret) && std::count(groups, groups + std::max(count, 0), 4242) == 0;
        step = 2;
        turn.notify_all();
    });
    {
        const auto rights = CallerRights::assume(caller);
        ASSERT_TRUE(rights);
        EXPECT_FALSE(canOpen(secret));
        EXPECT_TRUE(canOpen(shared));  // through her supplementary group
        {
            std::unique_lock lock(mutex);
            step = 1;
            turn.notify_all();
            // Blocks until the other thread has checked, so its result is taken while the caller's
            // rights are still held.
            turn.wait(lock, [&] { return step == 2; });
        }
        EXPECT_TRUE(otherThread);
        // What she creates is hers without any chown.
        const auto made = own + "/made";
        const int fd = ::open(made.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, test::kNobody);
    }
    other.join();
    // Once rights goes out of scope this thread must read the secret again and hold no group 4242:
    // the rights end with the object.
    EXPECT_TRUE(canOpen(secret));
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    EXPECT_EQ(std::count(groups, groups + std::max(count, 0), 4242), 0);
}

TEST(TrashName, ShortenedKeepingTheExtensionUntilTheRecordFits) {
    const std::string stem(300, 's');
    struct Case {
        std::string name;
        int number;
        std::size_t limit;
        std::string expected;
    };
    // With limit 255 a result never passes 245 bytes, number suffix included: 238 's' plus ".tar"
    // plus " 12" is 245, and 246 'a's are cut to 245. At limit 12 only "a." fits, and at 10
    // nothing does.
    const std::vector<Case> cases{
        {"notes.txt", 0, 255, "notes.txt"},
        {"notes.txt", 7, 255, "notes.txt 7"},
        {std::string(245, 'a'), 0, 255, std::string(245, 'a')},
        {std::string(246, 'a'), 0, 255, std::string(245, 'a')},
        {stem + ".tar", 0, 255, std::string(241, 's') + ".tar"},
        {stem + ".tar", 12, 255, std::string(238, 's') + ".tar 12"},
        // An "extension" that is most of the name is not kept.
        {"x." + stem, 0, 255, "x." + std::string(243, 's')},
        {".hidden" + stem, 0, 255, (".hidden" + stem).substr(0, 245)},
        // A multi-byte character is never cut in two.
        {std::string(244, 'a') + "é.md", 0, 255, std::string(242, 'a') + ".md"},
        {"a.txt", 0, 12, "a."},
        {"a.txt", 0, 10, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trashName(c.name, c.number, c.limit), c.expected) << c.name << " " << c.number;
    }
}

TEST(EndStatus, OnlyAKnownEndIsAStatus) {
    // Runs the script in a child shell and returns the raw status from waitpid; 127 marks an exec
    // that failed.
    const auto statusOf = [](const char* script) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", script, nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    };
    EXPECT_EQ(endStatus(true, statusOf("exit 0")), 0);
    EXPECT_EQ(endStatus(true, statusOf("exit 3")), 3);
    // A child killed by signal 9 maps to 128 plus the signal number, 137, as shells report it.
    EXPECT_EQ(endStatus(true, statusOf("kill -9 $$")), 128 + 9);
    // A wait that failed leaves whatever was in the status: never success.
    EXPECT_EQ(endStatus(false, 0), std::nullopt);
    EXPECT_EQ(endStatus(true, 0x137f), std::nullopt);  // a stopped child's status
    EXPECT_EQ(endStatus(true, 0xffff), std::nullopt);  // a continued child's status
}

}  // namespace
}  // namespace qb::helperd
