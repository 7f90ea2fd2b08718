#include <gtest/gtest.h>

#include <sys/stat.h>

#include "privileged/SpawnToolRunner.h"
#include "support/TempDir.h"

namespace qb {
namespace {

TEST(RunTool, ToolsThatCannotStartAreAbsent) {
    test::TempDir dir;
    const auto plain = dir.write("not-executable", "#!/bin/sh\nexit 0\n");
    SpawnToolRunner runner;
    EXPECT_FALSE(runner.runTool(plain, {}));
    EXPECT_FALSE(runner.runTool(dir / "missing", {}));
    EXPECT_FALSE(runner.runTool("sh", {"-c", "true"}));
    EXPECT_FALSE(runner.runTool(dir.path(), {}));
    EXPECT_FALSE(runner.runToolQuiet(plain, {}));
}

TEST(RunTool, ArgumentsArriveVerbatimWithoutAShell) {
    SpawnToolRunner runner;
    const auto result =
        runner.runTool("/usr/bin/printf", {"%s|", "a b", "$(id)", "*", "~", "it's"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "a b|$(id)|*|~|it's|");
}

TEST(RunTool, StatusAndBothStreams) {
    SpawnToolRunner runner;
    const auto quiet = runner.runTool("/bin/sh", {"-c", "exit 3"});
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->status, 3);
    EXPECT_EQ(quiet->out, "");
    EXPECT_EQ(quiet->err, "");
    const auto both = runner.runTool("/bin/sh", {"-c", "echo out; echo err >&2"});
    EXPECT_EQ(both->out, "out\n");
    EXPECT_EQ(both->err, "err\n");
}

TEST(RunTool, LargeOutputOnOneStreamNeverStalls) {
    SpawnToolRunner runner;
    // 800 KB on standard error only, far beyond a pipe's buffer.
    const auto result = runner.runTool(
        "/bin/sh", {"-c", "head -c 800000 /dev/zero | tr '\\0' x >&2; echo done"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->err.size(), 800000u);
    EXPECT_EQ(result->out, "done\n");
}

TEST(RunTool, AToolKilledByASignalIsNeverASuccess) {
    SpawnToolRunner runner;
    const auto result = runner.runTool("/bin/sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(result);
    EXPECT_NE(result->status, 0);
    EXPECT_FALSE(runner.runToolQuiet("/bin/sh", {"-c", "kill -TERM $$"}));
}

TEST(RunTool, StandardInputIsEmptyAndBadUtf8IsDropped) {
    SpawnToolRunner runner;
    const auto cat = runner.runTool("/bin/cat", {});
    ASSERT_TRUE(cat);
    EXPECT_EQ(cat->status, 0);
    const auto binary = runner.runTool("/usr/bin/printf", {"\\377\\376"});
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->out, "");
    EXPECT_EQ(binary->status, 0);
}

TEST(RunTool, AHungToolAndItsChildrenEndAtTheTimeLimit) {
    SpawnToolRunner runner;
    ToolOptions brief;
    brief.timeLimit = std::chrono::milliseconds(300);
    // The shell's child keeps the pipes open: only killing the group ends it.
    const auto result = runner.runTool("/bin/sh", {"-c", "echo started; sleep 30 & wait"}, brief);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
    EXPECT_EQ(result->out, "started\n");
    EXPECT_NE(result->status, 0);
    EXPECT_FALSE(runner.runToolQuiet("/bin/sleep", {"30"}, brief));
}

TEST(RunTool, AToolThatClosesItsPipesAndLingersStillEndsAtTheLimit) {
    SpawnToolRunner runner;
    ToolOptions brief;
    brief.timeLimit = std::chrono::milliseconds(300);
    const auto result = runner.runTool("/bin/sh", {"-c", "exec >&- 2>&-; sleep 30"}, brief);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
}

TEST(RunTool, AFloodOfOutputIsBounded) {
    SpawnToolRunner runner;
    ToolOptions bounded;
    bounded.outputLimit = 1000;
    const auto result =
        runner.runTool("/bin/sh", {"-c", "head -c 500000 /dev/zero | tr '\\0' x"}, bounded);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->out, std::string(1000, 'x'));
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
    options.workingFolder = dir / "missing";
    EXPECT_FALSE(runner.runTool("/bin/pwd", {}, options));
}

TEST(RunTool, ExtraEnvironmentReplacesInheritedValues) {
    SpawnToolRunner runner;
    ToolOptions options;
    options.environment = {"QB_EXTRA=1", "QB_INHERITED=new"};
    ::setenv("QB_INHERITED", "old", 1);
    const auto result = runner.runTool(
        "/bin/sh", {"-c", "echo \"$QB_EXTRA|$QB_INHERITED\"; env | grep -c '^QB_INHERITED='"},
        options);
    ::unsetenv("QB_INHERITED");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "1|new\n1\n");
}

TEST(RunToolQuiet, TrueExactlyOnStatusZero) {
    SpawnToolRunner runner;
    EXPECT_TRUE(runner.runToolQuiet("/bin/sh", {"-c", "echo noise; echo more >&2"}));
    EXPECT_FALSE(runner.runToolQuiet("/bin/sh", {"-c", "exit 1"}));
}

TEST(Utf8, ValidatorAgreesWithTheStandard) {
    EXPECT_TRUE(isValidUtf8("plain ascii"));
    EXPECT_TRUE(isValidUtf8("ünïcödé — ✓ 𝄞"));
    EXPECT_FALSE(isValidUtf8("\xff"));
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong "/"
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // a surrogate
    EXPECT_FALSE(isValidUtf8("\xe2\x82"));          // cut short
    EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace
}  // namespace qb
