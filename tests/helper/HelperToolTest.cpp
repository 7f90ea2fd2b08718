/*
 * Runs runHelperTool on small /bin/sh scripts written into a temp dir. The tests check the exit
 * status, stdout and stderr joined and trimmed, arguments passed through unchanged, missing or
 * non-executable tools, and killing the tool's whole process group at the time limit. They also
 * check the output cap, a stray background process still holding the pipe, and invalid UTF-8.
 * within() builds the limits for each run.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "QuenbrixHelper/HelperTool.h"
#include "helper/HelperFixtures.h"
#include "support/TempDir.h"

namespace qb::helperd {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::writeScript;

// The output cap defaults to 1 << 20 bytes, which is 1048576. The drain is fixed at 500ms for
// every test.
ToolLimits within(std::chrono::milliseconds time, size_t cap = 1 << 20) {
    ToolLimits limits;
    limits.time = time;
    limits.outputBytes = cap;
    limits.drain = 500ms;
    return limits;
}

TEST(HelperTool, StatusAndBothStreamsTrimmed) {
    TempDir dir;
    const auto tool = writeScript(dir / "tool", "echo '  out'; echo 'err  ' >&2; exit 3");
    const auto result = runHelperTool(tool, {}, within(5s));
    EXPECT_EQ(result.status, 3);
    // Stdout comes first, then stderr after a newline, and the outer whitespace of the combined
    // text is trimmed.
    EXPECT_EQ(result.output, "out\nerr");
    EXPECT_FALSE(result.timedOut);
}

TEST(HelperTool, ArgumentsReachTheToolUnsplit) {
    TempDir dir;
    const auto tool = writeScript(dir / "tool", "printf '[%s]' \"$@\"");
    EXPECT_EQ(runHelperTool(tool, {"a b", "$(id)", ""}, within(5s)).output, "[a b][$(id)][]");
}

TEST(HelperTool, MissingOrNotExecutableIsMissing) {
    TempDir dir;
    const auto plain = dir.write("plain", "#!/bin/sh\n");
    // A tool that does not exist and a file without the execute bit are both reported as "<path>
    // is missing", with status -1.
    EXPECT_EQ(runHelperTool(dir / "none", {}, within(1s)).output, dir / "none is missing");
    const auto result = runHelperTool(plain, {}, within(1s));
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.output, plain + " is missing");
}

TEST(HelperTool, KillsTheWholeGroupAtTheLimit) {
    TempDir dir;
    const auto pidFile = dir / "child.pid";
    const auto tool =
        writeScript(dir / "tool", "sleep 30 & echo $! > '" + pidFile + "'; echo started; wait");
    const auto start = std::chrono::steady_clock::now();
    const auto result = runHelperTool(tool, {}, within(700ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(result.timedOut);
    // The status follows the shell convention for death by a signal: 128 plus SIGTERM.
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.output, "started");
    pid_t child = 0;
    std::ifstream(pidFile) >> child;
    ASSERT_GT(child, 0);
    // The grandchild went with its group (it may linger a moment as a zombie of init).
    bool gone = false;
    // Polls up to 100 times at 20ms, about two seconds, until the grandchild's /proc entry is gone
    // or its state line shows a zombie.
    for (int i = 0; i < 100 && !gone; ++i) {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        std::string line;
        gone = !status;
        while (std::getline(status, line)) {
            if (line.starts_with("State:")) gone = line.find('Z') != std::string::npos;
        }
        if (!gone) ::usleep(20000);
    }
    EXPECT_TRUE(gone);
}

TEST(HelperTool, OutputIsCappedAndTheToolNeverBlocks) {
    TempDir dir;
    const auto tool = writeScript(dir / "tool", "head -c 5000000 /dev/zero | tr '\\0' x; exit 0");
    // Only 4096 of the 5000000 bytes are kept. The status is still 0, so the tool ran to its own
    // exit instead of stalling on a full pipe.
    const auto result = runHelperTool(tool, {}, within(20s, 4096));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(4096, 'x'));
}

TEST(HelperTool, SomethingLeftHoldingThePipeDoesNotHoldTheReply) {
    TempDir dir;
    // The background subshell keeps the output pipe open long after the script exits. The reply
    // must still arrive within 5s, with the drain set to 500ms.
    const auto tool = writeScript(dir / "tool", "(sleep 30) & echo done");
    const auto start = std::chrono::steady_clock::now();
    const auto result = runHelperTool(tool, {}, within(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "done");
}

TEST(HelperTool, InvalidUtf8GivesEmptyOutput) {
    TempDir dir;
    const auto tool = writeScript(dir / "tool", "printf 'a\\377b'");
    // One invalid byte empties the whole output, not just that byte.
    EXPECT_EQ(runHelperTool(tool, {}, within(5s)).output, "");
}

}  // namespace
}  // namespace qb::helperd
