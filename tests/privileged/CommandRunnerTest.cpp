/*
 * Checks SpawnToolRunner against real programs. Start failures come back as errors carrying errno
 * and a message, while a started tool returns its status, both output streams and a timed-out
 * flag. The table-driven test covers argument passing without a shell, draining large output
 * without stalling, death by signal, time limits that also end child processes, the output cap and
 * the dropping of non-UTF-8 output. Other tests cover the C locale, the working folder, extra
 * environment entries, runToolQuiet's boolean and the UTF-8 validator.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "privileged/SpawnToolRunner.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// Options with only a time limit, for cases that must end a hung tool.
ToolOptions limitedTo(std::chrono::milliseconds limit) {
    ToolOptions options;
    options.timeLimit = limit;
    return options;
}

// Options with only an output cap, in bytes.
ToolOptions outputUpTo(std::size_t bytes) {
    ToolOptions options;
    options.outputLimit = bytes;
    return options;
}

TEST(RunTool, ToolsThatCannotStartAreAbsentWithTheReason) {
    test::TempDir dir;
    const auto plain = dir.write("not-executable", "#!/bin/sh\nexit 0\n");
    // A file without execute permission and a folder both give EACCES. A bare name gives EINVAL,
    // because the runner does not search PATH.
    const std::vector<std::pair<std::string, int>> cases{
        {plain, EACCES},
        {dir / "missing", ENOENT},
        {"sh", EINVAL},  // never looked up in PATH
        {dir.path(), EACCES},
    };
    SpawnToolRunner runner;
    for (const auto& [path, code] : cases) {
        const auto result = runner.runTool(path, {"-c", "true"});
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().code, code) << path;
        // The message names the path as given, whatever the errno.
        EXPECT_EQ(result.error().message, "couldn't run " + path);
    }
}

// What one run hands back; a field left empty is not checked.
struct RunCase {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    ToolOptions options;
    std::optional<int> status;  // -1: anything but 0
    std::optional<std::string> out;
    std::optional<std::string> err;
    // Used where a stream is too large to compare in full.
    std::optional<std::size_t> errSize;
    // Unlike the optional fields, this one is always checked, so every case states whether its run
    // timed out.
    bool timedOut = false;
};

TEST(RunTool, WhatARunHandsBack) {
    // The time-limit cases expect output written before the kill to be kept. The 500000-byte flood
    // must be cut to exactly 1000 bytes with status 0. The printf of two invalid bytes must yield
    // an empty out rather than an error.
    const std::vector<RunCase> cases{
        {"arguments arrive verbatim, without a shell",
         "/usr/bin/printf",
         {"%s|", "a b", "$(id)", "*", "~", "it's"},
         {},
         0,
         "a b|$(id)|*|~|it's|",
         "",
         {}},
        {"the exit status", "/bin/sh", {"-c", "exit 3"}, {}, 3, "", "", {}},
        {"both streams", "/bin/sh", {"-c", "echo out; echo err >&2"}, {}, 0, "out\n", "err\n", {}},
        // 800 KB on standard error only, far beyond a pipe's buffer.
        {"large output on one stream never stalls",
         "/bin/sh",
         {"-c", "head -c 800000 /dev/zero | tr '\\0' x >&2; echo done"},
         {},
         0,
         "done\n",
         {},
         800000u},
        {"a tool killed by a signal is never a success",
         "/bin/sh",
         {"-c", "kill -9 $$"},
         {},
         -1,
         {},
         {},
         {}},
        {"standard input is empty", "/bin/cat", {}, {}, 0, "", "", {}},
        {"output that is not UTF-8 is dropped",
         "/usr/bin/printf",
         {"\\377\\376"},
         {},
         0,
         "",
         {},
         {}},
        // The shell's child keeps the pipes open: only killing the group ends it.
        {"a hung tool and its children end at the time limit",
         "/bin/sh",
         {"-c", "echo started; sleep 30 & wait"},
         limitedTo(300ms),
         -1,
         "started\n",
         {},
         {},
         true},
        {"a tool that closes its pipes and lingers still ends at the limit",
         "/bin/sh",
         {"-c", "exec >&- 2>&-; sleep 30"},
         limitedTo(300ms),
         {},
         {},
         {},
         {},
         true},
        {"a flood of output is bounded",
         "/bin/sh",
         {"-c", "head -c 500000 /dev/zero | tr '\\0' x"},
         outputUpTo(1000),
         0,
         std::string(1000, 'x'),
         {},
         {}},
    };
    SpawnToolRunner runner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runner.runTool(c.path, c.args, c.options);
        // A start failure fails the case and prints the error's description.
        ASSERT_TRUE(result) << result.error().describe();
        // -1 means any non-zero status, covering the signal and time-limit cases where the exact
        // value varies.
        if (c.status == -1) {
            EXPECT_NE(result->status, 0);
        } else if (c.status) {
            EXPECT_EQ(result->status, *c.status);
        }
        if (c.out) {
            EXPECT_EQ(result->out, *c.out);
        }
        if (c.err) {
            EXPECT_EQ(result->err, *c.err);
        }
        if (c.errSize) {
            EXPECT_EQ(result->err.size(), *c.errSize);
        }
        EXPECT_EQ(result->timedOut, c.timedOut);
    }
}

TEST(RunTool, ToolsRunInTheCLocaleAndTheFolderAsked) {
    test::TempDir dir;
    SpawnToolRunner runner;
    ToolOptions options;
    options.workingFolder = dir.path();
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
    const auto result =
        runner.runTool("/bin/sh", {"-c", "pwd; echo \"$LC_ALL|$LANG|$LC_MESSAGES\""}, options);
    ::unsetenv("LANG");
    ::unsetenv("LC_MESSAGES");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, dir.path() + "\nC.UTF-8||\n");
    // A missing working folder is a start failure with ENOENT, not a run that exits non-zero.
    options.workingFolder = dir / "missing";
    const auto elsewhere = runner.runTool("/bin/pwd", {}, options);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().code, ENOENT);
}

TEST(RunTool, ExtraEnvironmentReplacesInheritedValues) {
    SpawnToolRunner runner;
    ToolOptions options;
    // QB_INHERITED comes both from here and from the parent. A grep count of 1 shows the extra
    // entry replaces the inherited one instead of adding a duplicate.
    options.environment = {"QB_EXTRA=1", "QB_INHERITED=new"};
    ::setenv("QB_INHERITED", "old", 1);
    const auto result = runner.runTool(
        "/bin/sh", {"-c", "echo \"$QB_EXTRA|$QB_INHERITED\"; env | grep -c '^QB_INHERITED='"},
        options);
    ::unsetenv("QB_INHERITED");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "1|new\n1\n");
}

TEST(RunToolQuiet, TrueExactlyOnStatusZeroInTime) {
    test::TempDir dir;
    const auto plain = dir.write("not-executable", "#!/bin/sh\nexit 0\n");
    // Output alone does not make a quiet run fail. A non-zero exit, death by signal, hitting the
    // time limit and a file that cannot start all give false.
    const struct {
        std::string path;
        std::vector<std::string> args;
        ToolOptions options;
        bool quiet;
    } cases[] = {
        {"/bin/sh", {"-c", "echo noise; echo more >&2"}, {}, true},
        {"/bin/sh", {"-c", "exit 1"}, {}, false},
        {"/bin/sh", {"-c", "kill -TERM $$"}, {}, false},
        {"/bin/sleep", {"30"}, limitedTo(300ms), false},
        {plain, {}, {}, false},
    };
    SpawnToolRunner runner;
    for (const auto& c : cases) {
        EXPECT_EQ(runner.runToolQuiet(c.path, c.args, c.options), c.quiet)
            << c.path << (c.args.empty() ? "" : " " + c.args.back());
    }
}

TEST(Utf8, ValidatorAgreesWithTheStandard) {
    EXPECT_TRUE(isValidUtf8("plain ascii"));
    // Mixes two-, three- and four-byte sequences.
    EXPECT_TRUE(isValidUtf8("ünïcödé — ✓ 𝄞"));
    EXPECT_FALSE(isValidUtf8("\xff"));
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong "/"
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // a surrogate
    EXPECT_FALSE(isValidUtf8("\xe2\x82"));          // cut short
    EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace
}  // namespace qb
