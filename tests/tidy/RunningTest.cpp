/*
 * Checks how names from running processes decide that a folder belongs to a running app, how the
 * app's own names are recognised, and how process names are read from a folder laid out like
 * /proc. The matching cases share one list of running names built by runningNamesFrom. The reader
 * tests build numbered process folders with comm, cmdline and exe entries.
 */
#include <gmock/gmock.h>

#include "support/TempDir.h"
#include "tidy/Running.h"

namespace qb::test {
namespace {

using ::testing::UnorderedElementsAre;

struct RunningCase {
    const char* name;
    bool expected;
};

class BelongsToRunningApp : public ::testing::TestWithParam<RunningCase> {};

// The running list mixes a plain name, a hyphenated one, a short one, one with a space and the
// two-letter "sh".
TEST_P(BelongsToRunningApp, MatchesByNameLastPieceOrSubstring) {
    const auto running = runningNamesFrom({"Slack", "firefox-esr", "vim", "Code Helper", "sh"});
    EXPECT_EQ(belongsToRunningApp(GetParam().name, running), GetParam().expected)
        << GetParam().name;
}

// The rows expect these rules. Letter case is ignored. The whole name, or its last dot-separated
// piece with a trailing dot dropped, may equal a running name. Otherwise one name must contain the
// other, and only when the contained name has at least four characters, so "vi", "sh" and "vim"
// never match by containment.
INSTANTIATE_TEST_SUITE_P(
    Names, BelongsToRunningApp,
    ::testing::Values(RunningCase{"slack", true}, RunningCase{"SLACK", true},
                      RunningCase{"com.vendor.slack", true}, RunningCase{"com.vendor.slack.", true},
                      RunningCase{"firefox", true},  // lies inside "firefox-esr"
                      RunningCase{"org.mozilla.firefox", false},
                      RunningCase{"firefox-esr-profile", true}, RunningCase{"vi", false},
                      RunningCase{"vim", true},
                      RunningCase{"gvim-cache", false},  // "vim" < 4 chars
                      RunningCase{"com.microsoft.VSCode", false},
                      RunningCase{"Code Helper (GPU)", true}, RunningCase{"sha", false}));

// The own name matches anywhere in the string in any case, but the hyphen-split spelling does not.
TEST(OwnNames, MatchInAnyLetterCase) {
    EXPECT_TRUE(isOwnName("com.morvetan.Quenbrix.helper"));
    EXPECT_TRUE(isOwnName("QUENBRIX thumbnails"));
    EXPECT_FALSE(isOwnName("quen-brix"));
}

// Each numbered folder contributes its comm text without the newline and, when exe can be read,
// the link target's last piece with a " (deleted)" suffix dropped. A process with an empty cmdline
// gives nothing, and the non-numeric self entry is ignored.
TEST(ProcessNames, ReadCommandAndExecutableNamesOfUserProcesses) {
    TempDir proc;
    proc.write("41/comm", "firefox-esr\n");
    // The explicit length keeps the NUL bytes that separate arguments, which a C-string literal
    // would cut off.
    proc.write("41/cmdline", std::string("/usr/lib/firefox-esr/firefox-esr\0-P\0", 36));
    proc.symlink("41/exe", "/usr/lib/firefox-esr/firefox-esr");
    proc.write("57/comm", "Web Content\n");
    proc.write("57/cmdline", std::string("/usr/bin/web\0", 13));
    proc.symlink("57/exe", "/opt/app/bin/electron (deleted)");
    proc.write("2/comm", "kthreadd\n");  // a kernel thread: empty command line
    proc.write("2/cmdline", "");
    proc.write("self/comm", "not a process\n");
    proc.write("88/comm", "bash\n");  // executable link unreadable, as for other users' processes
    proc.write("88/cmdline", std::string("-bash\0", 6));

    EXPECT_THAT(
        readProcessNames(proc.path()),
        UnorderedElementsAre("firefox-esr", "firefox-esr", "Web Content", "electron", "bash"));
}

// A process that ends while its files are read fails the read (ESRCH); a
// folder in place of the file fails it the same way (EISDIR). It is skipped.
TEST(ProcessNames, AProcessWhoseFilesFailToReadIsSkipped) {
    TempDir proc;
    // In 41 and 57 one needed file is a folder, so reading it fails and the whole process is
    // dropped; only 60 yields a name.
    proc.makeFolder("41/cmdline");
    proc.write("41/comm", "gone\n");
    proc.write("57/cmdline", std::string("/usr/bin/web\0", 13));
    proc.makeFolder("57/comm");
    proc.write("60/cmdline", std::string("/usr/bin/vim\0", 13));
    proc.write("60/comm", "vim\n");
    EXPECT_THAT(readProcessNames(proc.path()), UnorderedElementsAre("vim"));
}

}  // namespace
}  // namespace qb::test
