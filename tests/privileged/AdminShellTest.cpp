/*
 * Checks how admin commands are quoted and run through pkexec. shellQuote must turn any text into
 * one single-quoted shell word, which is proved by running real /bin/sh over a list of hostile
 * strings. pkexecArguments wraps a command line as the lone -c argument of /bin/sh after the agent
 * flag. interpretPkexec turns a tool result into ok, cancelled and a message, using the started
 * marker on standard error to tell a refused authentication from a script that ran and failed.
 */
#include <gtest/gtest.h>

#include "privileged/PkexecAdminShell.h"
#include "privileged/SpawnToolRunner.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

// Quotes, command substitutions, backslashes, a newline, non-ASCII text and option-like words; the
// empty string must also survive as one empty word.
const std::vector<std::string> kHostile = {
    "",
    "it's",
    "two '' quotes",
    "$(touch /tmp/quenbrix-pwned)",
    "`touch /tmp/quenbrix-pwned`",
    "a \"double\" \\ back",
    "line\nbreak",
    "ünïcödé ✓",
    "; rm -rf / #",
    "-rf",
};

TEST(ShellQuote, IsOneSingleQuotedWord) {
    EXPECT_EQ(shellQuote(""), "''");
    // A single quote closes the quoted run, adds a backslash-escaped quote and reopens the run.
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(shellQuote("''"), "''\\'''\\'''");
}

TEST(ShellQuote, EveryHostileStringReachesTheShellAsPlainText) {
    SpawnToolRunner runner;
    for (const auto& text : kHostile) {
        // printf '%s' prints its argument with no trailing newline, so the output equals the text
        // only if the shell expanded nothing.
        const auto result = runner.runTool("/bin/sh", {"-c", "printf '%s' " + shellQuote(text)});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->out, text);
    }
}

TEST(Pkexec, TheCommandLineIsOneArgumentOfTheElevatedShell) {
    // The trailing echo adds the newline seen in out, which interpretPkexec trims from the
    // message.
    const std::string command = "printf '%s' " + shellQuote("it's \"x\" \\ $(y)") + "; echo";
    const auto args = pkexecArguments(command);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "--disable-internal-agent");
    EXPECT_EQ(args[1], "/bin/sh");
    EXPECT_EQ(args[2], "-c");
    // What pkexec would run, run here directly: the marker first, then the command unchanged.
    SpawnToolRunner runner;
    const auto result = runner.runTool("/bin/sh", {"-c", args[3]});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "it's \"x\" \\ $(y)\n");
    // Standard error holds only the marker, so the wrapped script writes it before running the
    // command.
    EXPECT_EQ(result->err, std::string(kAdminStartedMarker) + "\n");
    const auto outcome = interpretPkexec(result);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "it's \"x\" \\ $(y)");
}

// Without the marker, 126 counts as a refused authentication (cancelled) and 127 reports its error
// text or a generic failure. Once the marker is present, status 0 yields standard output or
// "Done.", and a failure yields the text after the marker or the generic message.
TEST(Pkexec, OutcomesFollowWhetherTheScriptStarted) {
    const std::string marker = std::string(kAdminStartedMarker) + "\n";
    const struct {
        ToolOutcome result;
        bool ok;
        bool cancelled;
        const char* message;
    } cases[] = {
        {ToolResult{126, "", "Error executing command as another user: Not authorized\n"}, false,
         true, "Cancelled."},
        {ToolResult{127, "", "No authentication agent found.\n"}, false, false,
         "No authentication agent found."},
        {ToolResult{127, "", ""}, false, false, "The command failed."},
        {ToolResult{0, "", marker}, true, false, "Done."},
        {ToolResult{0, "moved 3\n", marker}, true, false, "moved 3"},
        {ToolResult{126, "", marker + "sh: 1: x: Permission denied\n"}, false, false,
         "sh: 1: x: Permission denied"},
        {ToolResult{1, "", marker}, false, false, "The command failed."},
    };
    for (const auto& c : cases) {
        const auto outcome = interpretPkexec(c.result);
        EXPECT_EQ(outcome.ok, c.ok) << c.message;
        EXPECT_EQ(outcome.cancelled, c.cancelled) << c.message;
        EXPECT_EQ(outcome.message, c.message);
    }
    // A tool that never started is a plain failure, not a cancel.
    const auto missing = interpretPkexec(toolNotRun());
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.cancelled);
}

TEST(Pkexec, RunsTheSystemToolByItsAbsolutePath) {
    test::FakeToolRunner tools;
    // Every pkexec call answers 126 without the marker, which the shell reports as cancelled. The
    // call must go to the absolute /usr/bin/pkexec.
    tools.recordAny(kPkexecPath, ToolResult{126, "", ""});
    PkexecAdminShell shell(tools);
    const auto outcome = shell.runAdminScript("/bin/true");
    EXPECT_TRUE(outcome.cancelled);
    ASSERT_EQ(tools.calls.size(), 1u);
    EXPECT_EQ(tools.calls[0].path, "/usr/bin/pkexec");
    EXPECT_EQ(tools.calls[0].args, pkexecArguments("/bin/true"));
}

}  // namespace
}  // namespace qb
