/*
 * Runs the restore shell script against a manifest written by the real line builders and checks
 * what ends up back in place. The fixture's restore() passes the manifest and delete-me folder as
 * flags through popen and captures the combined stdout and stderr plus the exit code. The tests
 * cover admin-only restores of quarantined items and --all for trashed ones. They also cover a
 * full quarantine-and-restore round trip, how the script finds the default manifest from HOME and
 * XDG_STATE_HOME, and the case of no manifest at all.
 */
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "TidyFixture.h"
#include "manifest/DeleteManifest.h"
#include "support/Fakes.h"
#include "tidy/DeepClean.h"

namespace qb::test {
namespace {

using ::testing::HasSubstr;

const auto kWhen = std::chrono::system_clock::from_time_t(1769903999);

// status is the script's exit code, or -1 when it did not exit normally; output mixes both streams
// because of 2>&1.
struct ToolRun {
    int status = -1;
    std::string output;
};

class RestoreToolTest : public TidyFixture {
  protected:
    const TidyRoots fixtureRoots = roots();
    // The subfolder under the delete-me folder that quarantined copies sit in. For example, source
    // /d/sys/var/log/x is stored at deleteMe + "/1769903999/d/sys/var/log/x", since the source
    // already starts with a slash.
    const std::string stamp = "1769903999";

    std::string stored(const std::string& source) const {
        return fixtureRoots.deleteMe + "/" + stamp + source;
    }
    // A fatal ASSERT inside a void helper only returns from the helper, so the test itself goes on
    // after a failed append.
    void log(const std::string& line) {
        ASSERT_TRUE(manifestAppend(fixtureRoots.manifestFile(), line));
    }

    // Every path is shell-quoted so spaces and quotes reach the script intact; an empty mode adds
    // no flag at all, only an extra space.
    ToolRun restore(const std::string& mode) const {
        const auto command = "/bin/sh " + shellQuote(QB_RESTORE_TOOL) + " " + mode +
                             " --manifest " + shellQuote(fixtureRoots.manifestFile()) +
                             " --delete-me " + shellQuote(fixtureRoots.deleteMe) + " 2>&1";
        ToolRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        // fread returning 0 ends the loop on both end of output and a read error.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            run.output.append(buffer, n);
        const int status = ::pclose(pipe);
        // A script ended by a signal reports -1, which no expected status matches.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
};

// The names cover a tab, an embedded and a trailing newline, a non-UTF-8 byte, a backslash, quotes
// and $HOME. Each must survive the manifest's escaping and the script's unescaping.
TEST_F(RestoreToolTest, PutsBackWhatTheDeleteMeFolderStillHolds) {
    std::vector<std::string> sources;
    for (const std::string name : {"tab\there", "new\nline", "trailing\n", "caf\xe9", "back\\slash",
                                   "it's \"quoted\" $HOME"}) {
        sources.push_back(dir / ("sys/var/log/" + name));
        // substr strips dir's path and its slash, because TempDir::write takes a path relative to
        // dir; each stored copy is a folder holding a data file.
        dir.write(stored(sources.back()).substr(dir.path().size() + 1) + "/data", name);
        log(quarantinedLine(kWhen, sources.back(), stored(sources.back())));
    }
    // taken has both a stored copy and a new file at its source, so the script must leave both
    // untouched.
    const auto taken = dir / "sys/var/log/taken.log.1";
    dir.write(stored(taken).substr(dir.path().size() + 1), "moved aside");
    dir.write("sys/var/log/taken.log.1", "a new file in its place");
    log(quarantinedLine(kWhen, taken, stored(taken)));
    // emptied is logged but was never stored, so it counts as no longer held.
    log(quarantinedLine(kWhen, dir / "sys/var/log/emptied.log.1",
                        stored(dir / "sys/var/log/emptied.log.1")));
    // A line pointing outside the delete-me folder is not followed.
    const auto forged = dir.write("precious/file", "keep me here");
    log(quarantinedLine(kWhen, dir / "sys/var/log/forged", forged));
    // What went to the Trash waits for "--all".
    const auto trashed = dir.write("home/.local/share/Trash/files/doc.txt", "document");
    const auto info = dir.write("home/.local/share/Trash/info/doc.txt.trashinfo", "[Trash Info]");
    const auto document = home("Documents/doc.txt");
    log(trashedLine(kWhen, "caches", 9, document, trashed));

    // Expected tally: six odd names restored; two not restored (taken, already occupied, and
    // forged, outside the delete-me folder); one no longer held (emptied). Here the exit status is
    // 1 alongside those two refusals.
    const auto admin = restore("--admin-only");
    EXPECT_EQ(admin.status, 1) << admin.output;
    for (const auto& source : sources) {
        EXPECT_EQ(readFile(source + "/data"), source.substr(source.rfind('/') + 1)) << source;
    }
    EXPECT_EQ(readFile(taken), "a new file in its place");
    EXPECT_TRUE(std::filesystem::exists(stored(taken)));
    EXPECT_EQ(readFile(forged), "keep me here");
    EXPECT_TRUE(std::filesystem::exists(trashed));
    EXPECT_THAT(admin.output, HasSubstr("Not restored (something is already there): " + taken));
    EXPECT_THAT(admin.output, HasSubstr("Not restored (not from the delete-me folder): "));
    EXPECT_THAT(admin.output, HasSubstr("Restored 6 item(s); 2 could not be restored; 1 no longer "
                                        "held (the Trash or the delete-me folder was emptied).\n"));

    // On this second pass the six items already put back are gone from the delete-me folder, so
    // with emptied they make 7 no longer held. taken and forged are refused again, and only the
    // trashed document is restored, its .trashinfo removed.
    const auto all = restore("--all");
    EXPECT_EQ(readFile(document), "document");
    EXPECT_FALSE(std::filesystem::exists(info));
    EXPECT_THAT(all.output, HasSubstr("Restored: " + document + "\n"));
    EXPECT_THAT(all.output,
                HasSubstr("Restored 1 item(s); 2 could not be restored; 7 no longer held"));
}

TEST_F(RestoreToolTest, UndoesADeepCleanRoundTrip) {
    // A folder whose name holds a tab, a control byte and a high byte, plus a plain log file, are
    // moved out through quarantineDeepItems. ShellAdmin runs the admin script with the test's own
    // rights.
    const auto odd =
        dir.write("sys/var/cache/PackageKit/downloads/com.vendor\t\x01\xff/blob", "contents");
    const auto log = dir.write("sys/var/log/install.log.1", "lines");
    ShellAdmin shell = shellAdmin();
    FakeClock clock;
    const DeepCleanContext context{fixtureRoots, shell, clock, true};
    const auto folder = odd.substr(0, odd.rfind('/'));
    ASSERT_TRUE(quarantineDeepItems(context, {folder, log}, stamp).ok);
    // Quarantining the blob's parent folder moves the whole folder, so its absence confirms the
    // move before the restore runs.
    ASSERT_FALSE(std::filesystem::exists(folder));

    // An empty mode runs the script with no mode flag; both items return and nothing is refused.
    const auto run = restore("");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(odd), "contents");
    EXPECT_EQ(readFile(log), "lines");
    EXPECT_THAT(run.output, HasSubstr("Restored 2 item(s); 0 could not be restored.\n"));
}

TEST_F(RestoreToolTest, FindsTheManifestInTheUsersStateFolder) {
    // Runs the script with no --manifest flag, HOME pointed at the fixture home and XDG_STATE_HOME
    // removed, then adds a value back per case. An absolute XDG_STATE_HOME replaces the default,
    // while a relative one is ignored in favour of HOME/.local/state.
    const auto defaults = [&](const std::string& environment) {
        const auto command = "env -u XDG_STATE_HOME HOME=" + shellQuote(fixtureRoots.home) + " " +
                             environment + " /bin/sh " + shellQuote(QB_RESTORE_TOOL) +
                             " --all 2>&1";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        ::pclose(pipe);
        return output;
    };
    EXPECT_THAT(defaults(""), HasSubstr("No delete manifest at " + fixtureRoots.home +
                                        "/.local/state/quenbrix/tidy-manifest.log"));
    EXPECT_THAT(defaults("XDG_STATE_HOME=/srv/state"),
                HasSubstr("No delete manifest at /srv/state/quenbrix/tidy-manifest.log"));
    EXPECT_THAT(defaults("XDG_STATE_HOME=relative"),
                HasSubstr("No delete manifest at " + fixtureRoots.home + "/.local/state/"));
}

TEST_F(RestoreToolTest, WithoutAManifestThereIsNothingToDo) {
    // No manifest was written: the script still exits 0 and says there is nothing to restore.
    const auto run = restore("--all");
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.output, HasSubstr("nothing to restore"));
}

}  // namespace
}  // namespace qb::test
