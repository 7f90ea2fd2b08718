/*
 * Tests spawnBounded by running /bin/sh scripts. They cover the child's environment and working
 * folder, why a tool could not start, and separate versus merged output. They also cover the time
 * limit with and without a SIGTERM grace, how long output is drained after the tool exits, and the
 * per-stream output cap.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "shared/BoundedSpawn.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// A baseline request with a fixed PATH and a 10 second limit, so each test changes only what it
// checks.
SpawnRequest shell(const std::string& script) {
    SpawnRequest request;
    request.path = "/bin/sh";
    request.args = {"-c", script};
    request.environment = {"PATH=/usr/bin:/bin"};
    request.timeLimit = 10s;
    return request;
}

TEST(BoundedSpawn, TheToolGetsOnlyTheEnvironmentAndFolderGiven) {
    test::TempDir dir;
    auto request = shell("pwd; env | sort");
    request.environment = {"PATH=/usr/bin:/bin", "ONLY=this"};
    request.workingFolder = dir.path();
    ::setenv("QB_LEAK", "1", 1);
    const auto result = spawnBounded(request);
    ::unsetenv("QB_LEAK");
    ASSERT_EQ(result.failure, SpawnFailure::none);
    // sh adds PWD (and may add SHLVL and _) itself; nothing of ours leaks.
    EXPECT_EQ(result.out.substr(0, dir.path().size() + 1), dir.path() + "\n");
    // The newlines on both sides match a whole line of the sorted env output, not a fragment of
    // another variable.
    EXPECT_NE(result.out.find("\nONLY=this\n"), std::string::npos);
    EXPECT_EQ(result.out.find("QB_LEAK"), std::string::npos);
}

TEST(BoundedSpawn, WhatCannotStartSaysWhy) {
    test::TempDir dir;
    const auto plain = dir.write("plain", "#!/bin/sh\n");
    const struct {
        std::string path, folder;
        SpawnFailure failure;
    } cases[] = {
        {dir / "none", "", SpawnFailure::notExecutable},
        {plain, "", SpawnFailure::notExecutable},
        {"sh", "", SpawnFailure::notExecutable},  // never looked up on PATH
        {dir.path(), "", SpawnFailure::notExecutable},
        {"/bin/true", dir / "missing", SpawnFailure::couldNotStart},
    };
    for (const auto& c : cases) {
        SpawnRequest request;
        request.path = c.path;
        request.workingFolder = c.folder;
        const auto result = spawnBounded(request);
        EXPECT_EQ(result.failure, c.failure) << c.path;
        // A status of -1 is expected in every case where the tool never ran.
        EXPECT_EQ(result.status, -1) << c.path;
    }
}

TEST(BoundedSpawn, StreamsApartOrTogether) {
    auto request = shell("echo out; echo err >&2; exit 4");
    auto apart = spawnBounded(request);
    EXPECT_EQ(apart.status, 4);
    EXPECT_EQ(apart.out, "out\n");
    EXPECT_EQ(apart.err, "err\n");
    request.errorsIntoOutput = true;
    auto together = spawnBounded(request);
    EXPECT_EQ(together.status, 4);
    EXPECT_EQ(together.out, "out\nerr\n");
    EXPECT_EQ(together.err, "");
}

TEST(BoundedSpawn, TheTimeLimitEndsTheGroupAsAsked) {
    // The shell ignores nothing, so SIGTERM ends it when there is a grace.
    const struct {
        std::chrono::milliseconds grace;
        int status;
    } cases[] = {{0ms, 128 + SIGKILL}, {200ms, 128 + SIGTERM}};
    for (const auto& c : cases) {
        // The background sleep plus wait keeps the shell running well past the 300ms limit, with
        // another process in its group.
        auto request = shell("echo started; sleep 30 & wait");
        request.timeLimit = 300ms;
        request.termGrace = c.grace;
        const auto start = std::chrono::steady_clock::now();
        const auto result = spawnBounded(request);
        // Finishing under 5 seconds shows the 30 second sleep was ended along with the group
        // rather than waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "started\n");
    }
}

TEST(BoundedSpawn, SomethingLeftBehindHoldsTheAnswerOnlyWithoutADrainLimit) {
    // The backgrounded subshell keeps the output pipe open after the shell itself exits, and
    // drainAfterExit bounds how long that is waited on.
    auto request = shell("(sleep 30) & echo done");
    request.timeLimit = 1500ms;
    request.drainAfterExit = 100ms;
    const auto start = std::chrono::steady_clock::now();
    const auto drained = spawnBounded(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(drained.timedOut);
    EXPECT_EQ(drained.status, 0);
    EXPECT_EQ(drained.out, "done\n");

    // With no drain limit, the open pipe holds the call until the 1500ms time limit, which is then
    // reported as a timeout.
    request.drainAfterExit.reset();
    const auto held = spawnBounded(request);
    EXPECT_TRUE(held.timedOut);
    EXPECT_EQ(held.out, "done\n");
}

TEST(BoundedSpawn, OutputPastTheLimitIsReadAndDroppedOnEachStream) {
    // Each stream gets 300000 bytes against a 1000 byte limit. Status 0 and the final echo show
    // both writers ran to the end while only the first 1000 bytes of each stream were kept.
    auto request = shell(
        "head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | "
        "tr '\\0' e >&2; echo end");
    request.outputLimit = 1000;
    const auto result = spawnBounded(request);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(1000, 'o'));
    EXPECT_EQ(result.err, std::string(1000, 'e'));
}

}  // namespace
}  // namespace qb
