/*
 * Exercises the privileged deep clean: the allowlist of system paths it may touch, the wording of
 * the empty-delete-me confirmation, and quarantineDeepItems, deleteDeepItems and emptyDeleteMe run
 * through a ShellAdmin that executes the generated command so files really move, with before and
 * after hooks tests can set. Items are created under the fixture's system root. Each test checks
 * which files moved or stayed, the manifest lines stamped by the fake clock, the report message,
 * and that no list file is left in tmp. The last suite drives the same work through the tidy page
 * actions with a scripted fake admin shell.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "TidyFixture.h"
#include "manifest/DeleteManifest.h"
#include "platform/AdminShell.h"
#include "support/Fakes.h"
#include "tidy/DeepClean.h"
#include "tidy/TidyActions.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One allowlist probe: a path and whether adminPathAllowed must accept it.
struct PathCase {
    const char* path;
    bool allowed;
};

class AdminPathAllowed : public ::testing::TestWithParam<PathCase> {};

TEST_P(AdminPathAllowed, KeepsToThePackageCachesLogsCrashDumpsAndTranslations) {
    const TidyRoots product;  // the real system's folders
    // Streaming the path names the failing case in the test output.
    EXPECT_EQ(adminPathAllowed(GetParam().path, product), GetParam().allowed) << GetParam().path;
}

// The cases show the rule: an item strictly inside an allowed folder passes, while the folder
// itself (with or without a trailing slash), a parent such as /var/cache/apt, any '..' component,
// a look-alike prefix such as /var/logs, a relative path, and folders off the list (dpkg state,
// debconf, docs, /etc, a home cache) are refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, AdminPathAllowed,
    ::testing::Values(PathCase{"/var/cache/apt/archives/foo_1.0_amd64.deb", true},
                      PathCase{"/var/cache/apt/pkgcache.bin", true},
                      PathCase{"/var/cache/PackageKit/downloads/3f2a", true},
                      PathCase{"/var/log/syslog.1", true},
                      PathCase{"/var/log/journal/abc/system@1-2.journal", true},
                      PathCase{"/var/crash/_usr_bin_x.1000.crash", true},
                      PathCase{"/var/lib/systemd/coredump/core.x.zst", true},
                      PathCase{"/usr/share/locale/fr", true}, PathCase{"/usr/share/man/fr", true},
                      PathCase{"/usr/share/help/es", true}, PathCase{"/var/log", false},
                      PathCase{"/var/log/", false}, PathCase{"/var/cache/apt", false},
                      PathCase{"/var/log/../lib/dpkg/status", false},
                      PathCase{"/var/log/x/..", false}, PathCase{"/var/logs/x", false},
                      PathCase{"/var/cache/debconf/config.dat", false},
                      PathCase{"/var/lib/dpkg/status", false}, PathCase{"var/log/syslog.1", false},
                      PathCase{"/usr/share/doc/bash", false}, PathCase{"/etc/passwd", false},
                      PathCase{"/home/me/.cache/x", false}));

TEST(EmptyDeleteMeConfirmation, NamesTheLinuxFolderAndThePasswordPrompt) {
    // 3000000 bytes is shown as "3 MB" in the parenthetical after the folder path.
    const auto alert = emptyDeleteMeConfirmation(kDeleteMeFolder, 3000000);
    EXPECT_EQ(alert.message, "Empty the delete-me folder?");
    EXPECT_EQ(alert.informative,
              "Permanently removes everything the deep clean moved to "
              "/var/lib/quenbrix/delete-me (3 MB). This is what returns the space — and it "
              "CANNOT be undone afterwards. Anything still here can be restored with the restore "
              "tool up until you empty it.\n\nYour system will ask for your admin password.");
    EXPECT_THAT(alert.buttons, ElementsAre("Empty It", "Cancel"));
    // Root's folder, not measurable from the user's side: no size rather than a wrong one.
    EXPECT_THAT(emptyDeleteMeConfirmation(kDeleteMeFolder, std::nullopt).informative,
                ::testing::StartsWith("Permanently removes everything the deep clean moved to "
                                      "/var/lib/quenbrix/delete-me. This is what returns"));
}

// The list file path inside a command: the one word after "/usr/bin/cat -- ".
std::string listFileOf(const std::string& command) {
    // 17 is the length of "/usr/bin/cat -- '", so start lands on the first character of the quoted
    // path, which ends at the next "' > ".
    const auto start = command.find("/usr/bin/cat -- '") + 17;
    return command.substr(start, command.find("' > ", start) - start);
}

// Adds a fake clock for manifest timestamps, a ShellAdmin that runs the admin commands, and the
// sandboxed roots; context() bundles them with the deep-clean switch.
class DeepCleanTest : public TidyFixture {
  protected:
    FakeClock clock;
    ShellAdmin shell = shellAdmin();
    const TidyRoots fixtureRoots = roots();

    DeepCleanContext context(AdminShell& admin, bool enabled = true) {
        return DeepCleanContext{fixtureRoots, admin, clock, enabled};
    }
    std::string manifest() const { return readFile(fixtureRoots.manifestFile()); }
    // A stored item sits under the stamp folder at its full absolute source path: stamp "9" and
    // source "/a/b" give deleteMe + "/9/a/b".
    std::string stored(const std::string& stamp, const std::string& source) const {
        return fixtureRoots.deleteMe + "/" + stamp + source;
    }
};

TEST_F(DeepCleanTest, MovesEligibleItemsAsidePreservingHostileNames) {
    // Each name holds something a shell or a line-based list would misread: a space, both quote
    // kinds, a newline, a raw high byte, a leading dash and a command substitution.
    const std::vector<std::string> names{"plain.1",         "with space.1", "quote'\"s.1",
                                         "new\nline.1",     "caf\xe9.1",    "-rf.1",
                                         "$(touch pwned).1"};
    std::vector<std::string> sources;
    for (const auto& name : names) sources.push_back(system("/var/log/" + name));
    sources.push_back(system("/var/lib/dpkg/status"));  // not allowed
    std::string listSeen;
    mode_t listMode = 0;
    // Runs just before the admin command, while the list file still exists, to capture its
    // permission bits and content.
    shell.before = [&](const std::string& command) {
        struct stat info {};
        ::stat(listFileOf(command).c_str(), &info);
        listMode = info.st_mode & 0777;
        listSeen = readFile(listFileOf(command));
    };

    const auto result = quarantineDeepItems(context(shell), sources, "1769903999");
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message,
              "Deep-clean items moved to the delete-me folder (7) — reversible; empty it in "
              "Maintenance to reclaim the space");
    // The list must be readable and writable by its owner only.
    EXPECT_EQ(listMode, 0600u);
    // After the run the list file named in the first command no longer exists.
    EXPECT_FALSE(std::filesystem::exists(listFileOf(shell.commands.at(0))));
    std::string expectedList;
    // The list is NUL-separated source and destination pairs, so newlines and quotes in names need
    // no escaping; only the seven allowed sources appear, and the dpkg file is absent.
    for (std::size_t i = 0; i < names.size(); ++i) {
        expectedList += sources[i] + '\0' + stored("1769903999", sources[i]) + '\0';
    }
    EXPECT_EQ(listSeen, expectedList);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(std::filesystem::exists(stored("1769903999", sources[i]))) << names[i];
        EXPECT_NE(manifest().find(
                      quarantinedLine(clock.now(), sources[i], stored("1769903999", sources[i]))),
                  std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::exists(sources.back()));
    // No file appears from the substitution, so no shell evaluated a name.
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    // The delete-me folder is made private; the script's own copy of the list is gone.
    struct stat box {};
    ASSERT_EQ(::stat(fixtureRoots.deleteMe.c_str(), &box), 0);
    EXPECT_EQ(box.st_mode & 0777, 0700u);
    std::vector<std::string> besideIt;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(fixtureRoots.deleteMe).parent_path())) {
        besideIt.push_back(entry.path().filename());
    }
    // Exactly one entry in the parent means nothing else was left beside delete-me.
    EXPECT_THAT(besideIt, ElementsAre("delete-me"));
}

// The hook overwrites the list after it was written, pairing an outside file with a destination;
// quarantine and delete must both notice the change and touch neither the original item nor the
// substituted one.
TEST_F(DeepCleanTest, ARewrittenListChangesNothing) {
    const auto log = system("/var/log/syslog.1");
    const auto precious = dir.write("precious/file", "keep me");
    // After the prompt, another process of the user points the list elsewhere.
    shell.before = [&](const std::string& command) {
        const auto list = listFileOf(command);
        const std::string forged = precious + '\0' + stored("9", precious) + '\0';
        std::FILE* out = std::fopen(list.c_str(), "wb");
        std::fwrite(forged.data(), 1, forged.size(), out);
        std::fclose(out);
    };
    auto result = quarantineDeepItems(context(shell), {log}, "9");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Deep clean failed: the item list changed");
    EXPECT_EQ(readFile(precious), "keep me");
    EXPECT_TRUE(std::filesystem::exists(log));

    result = deleteDeepItems(context(shell), {log});
    EXPECT_EQ(result.message, "Deep clean failed: the item list changed");
    EXPECT_EQ(readFile(precious), "keep me");
    EXPECT_TRUE(std::filesystem::exists(log));
    // tmp being empty shows the list file is removed on this failure path too.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

// Three setups must each be refused before anything moves: the parent of delete-me as a symlink,
// delete-me itself as a symlink, and delete-me owned by someone other than systemOwner.
TEST_F(DeepCleanTest, RefusesALinkedOrForeignDeleteMeFolder) {
    const auto log = system("/var/log/syslog.1");
    const auto elsewhere = dir.makeFolder("elsewhere");
    dir.makeFolder("sys/var/lib");
    dir.symlink("sys/var/lib/quenbrix", elsewhere);
    auto result = quarantineDeepItems(context(shell), {log}, "9");
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.message, HasSubstr("it is a link or not owned by root"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(std::filesystem::exists(log));

    std::filesystem::remove(dir / "sys/var/lib/quenbrix");
    dir.makeFolder("sys/var/lib/quenbrix");
    dir.symlink("sys/var/lib/quenbrix/delete-me", elsewhere);
    result = quarantineDeepItems(context(shell), {log}, "9");
    EXPECT_THAT(result.message, HasSubstr("it is a link or not owned by root"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // Emptying refuses the linked folder as well.
    EXPECT_FALSE(emptyDeleteMe(fixtureRoots, shell).ok);

    auto foreign = fixtureRoots;
    foreign.systemOwner = ::getuid() + 1;  // stands for root while the test isn't
    // With the link removed the folder is absent, so the refusal below comes from the owner check.
    std::filesystem::remove(dir / "sys/var/lib/quenbrix/delete-me");
    const DeepCleanContext notRoots{foreign, shell, clock, true};
    result = deleteDeepItems(notRoots, {log});
    EXPECT_THAT(result.message, HasSubstr("it is a link or not owned by root"));
    EXPECT_TRUE(std::filesystem::exists(log));
}

// Holding a descriptor open on a file, or on a file inside a folder, makes that item count as in
// use: it is skipped and reported, while idle items in the same batch are still handled.
TEST_F(DeepCleanTest, FilesAProcessHoldsOpenAreLeftAlone) {
    const auto written = system("/var/log/syslog.1");
    const auto dumps = sys("/var/lib/systemd/coredump/core.viewer");
    const auto dump = system("/var/lib/systemd/coredump/core.viewer/part");
    const auto old = system("/var/log/syslog.2.gz");
    // This process stands for a daemon still writing its rotated log.
    const int log = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
    const int part = ::open(dump.c_str(), O_RDONLY | O_CLOEXEC);
    const auto moved = quarantineDeepItems(context(shell), {written, old}, "3");
    const auto deleted = deleteDeepItems(context(shell), {dumps});
    ::close(log);
    ::close(part);

    // "(1)" counts moved items only; the held file is reported after the middle dot.
    EXPECT_EQ(moved.message,
              "Deep-clean items moved to the delete-me folder (1) — reversible; empty it in "
              "Maintenance to reclaim the space · 1 in use, left alone");
    EXPECT_TRUE(std::filesystem::exists(written));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_EQ(deleted.message, "Deep clean removed 0 items · 1 in use, left alone");
    EXPECT_TRUE(std::filesystem::exists(dump));
    // A skipped item leaves no manifest entry.
    EXPECT_EQ(manifest().find(written), std::string::npos);
}

TEST_F(DeepCleanTest, LogsOnlyTheMovesThatHappened) {
    const auto moved = system("/var/log/a.log.1");
    const auto stuck = system("/var/crash/b.crash");
    // A file stands where b's destination folder would go, so its move fails.
    dir.write("sys/var/lib/quenbrix/delete-me/5" + dir.path() + "/sys/var/crash", "blocker");

    const auto result = quarantineDeepItems(context(shell), {moved, stuck}, "5");
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.message, ::testing::StartsWith("Deep clean failed: "));
    const auto log = manifest();
    // The earlier move is still logged though the batch fails; the tab delimiters make the match
    // exact.
    EXPECT_NE(log.find("\t" + moved + "\t"), std::string::npos);
    EXPECT_EQ(log.find(stuck), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(stuck));
}

// On a real system the delete-me folder is root's and the app can't look into it:
// the move is known by the item having left, as long as its new place isn't known empty.
TEST_F(DeepCleanTest, LogsMovesIntoAFolderTheUserCannotRead) {
    // Root can read a mode-0 folder, which would let the code look inside, so the case is skipped.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const auto moved = system("/var/log/c.log.1");
    ShellAdmin sealing = shellAdmin();
    // After the command, delete-me is made unreadable, so the move can only be judged by the
    // source having left.
    sealing.after = [&](const std::string&) { ::chmod(fixtureRoots.deleteMe.c_str(), 0); };

    ASSERT_TRUE(quarantineDeepItems(context(sealing), {moved}, "6").ok);
    ::chmod(fixtureRoots.deleteMe.c_str(), 0700);
    EXPECT_NE(manifest().find(quarantinedLine(clock.now(), moved, stored("6", moved))),
              std::string::npos);
}

TEST_F(DeepCleanTest, ACancelledPromptMovesAndLogsNothing) {
    FakeAdminShell cancelling;  // unscripted: the prompt was dismissed
    const auto item = system("/var/log/x.1");
    const auto result = quarantineDeepItems(context(cancelling), {item}, "5");
    EXPECT_EQ(result.message, "Deep clean cancelled.");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(std::filesystem::exists(item));
    // Nothing ran, so the manifest file is not even created and no list file is left in tmp.
    EXPECT_FALSE(std::filesystem::exists(fixtureRoots.manifestFile()));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

// A switched-off context, or a batch with no allowlisted path, returns before any script reaches
// the admin shell.
TEST_F(DeepCleanTest, SwitchedOffOrNothingEligibleNeverPrompts) {
    FakeAdminShell admin;
    const auto item = sys("/var/log/x.1");
    EXPECT_EQ(quarantineDeepItems(context(admin, false), {item}, "5").message,
              "Deep clean is switched off.");
    EXPECT_EQ(deleteDeepItems(context(admin, false), {item}).message,
              "Deep clean is switched off.");
    // /etc/passwd and the dpkg status file are both off the list, so the batch has nothing
    // eligible.
    EXPECT_EQ(deleteDeepItems(context(admin), {"/etc/passwd", sys("/var/lib/dpkg/status")}).message,
              "Nothing eligible for the deep clean.");
    EXPECT_THAT(admin.scripts, IsEmpty());
}

// Counts are per requested path: a whole folder under downloads counts as one item and its
// contents go with it; "item" is singular for one and plural otherwise.
TEST_F(DeepCleanTest, DeleteReportsCountsAndRefusals) {
    const auto one = system("/var/cache/PackageKit/downloads/one/x");
    auto result = deleteDeepItems(context(shell), {sys("/var/cache/PackageKit/downloads/one")});
    EXPECT_EQ(result.message, "Deep clean removed 1 item");
    EXPECT_FALSE(std::filesystem::exists(one));

    std::vector<std::string> paths;
    for (const char* name : {"a.1", "b.1", "-c.1"}) {
        paths.push_back(system(std::string("/var/log/") + name));
    }
    paths.push_back(sys("/var/log"));
    // The bare /var/log folder and /etc/hosts make up the two refusals.
    paths.push_back(system("/etc/hosts"));
    result = deleteDeepItems(context(shell), paths);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Deep clean removed 3 items · 2 refused by the allowlist");
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(std::filesystem::exists(paths[i]));
    EXPECT_TRUE(std::filesystem::exists(sys("/var/log")));
    EXPECT_TRUE(std::filesystem::exists(sys("/etc/hosts")));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

TEST_F(DeepCleanTest, EmptyingRemovesWhatWasMovedAsideButKeepsTheFolder) {
    // With nothing stored yet, emptying reports an already-empty folder.
    EXPECT_EQ(emptyDeleteMe(fixtureRoots, shell).message, "The delete-me folder is already empty.");
    const auto log = system("/var/log/old.log.1");
    ASSERT_TRUE(quarantineDeepItems(context(shell), {log}, "7").ok);
    // A dotfile checks that hidden entries are emptied too, while delete-me itself stays.
    dir.write("sys/var/lib/quenbrix/delete-me/.hidden", "x");
    const auto result = emptyDeleteMe(fixtureRoots, shell);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Emptied the delete-me folder — space returned.");
    EXPECT_TRUE(std::filesystem::is_directory(fixtureRoots.deleteMe));
    EXPECT_TRUE(std::filesystem::is_empty(fixtureRoots.deleteMe));
}

// Registers the tidy page actions in a simulated world rooted at the fixture's home, so cleans go
// through the page bridge.
class DeepCleanActionTest : public DeepCleanTest {
  protected:
    World world{dir / "home",
                [this](PageBridge& bridge) { registerTidyActions(bridge, environment()); }};
};

// Two admin groups selected together must lead to one confirmation, one password prompt and one
// script.
TEST_F(DeepCleanActionTest, TheCleanHandsAdministratorGroupsToOneScript) {
    system("/var/cache/apt/archives/tool_1.0_all.deb", 5000);
    system("/var/log/syslog.1", 5000);
    world.send({{"cmd", "scan"}, {"admin", true}});
    // The fake admin is scripted to succeed without being cancelled, and alert answer 0 picks the
    // first button.
    world.admin.answers.push_back({true, false, "Done."});
    world.alerts.answers.push_back(0);
    world.send({{"cmd", "clean"}, {"ids", {"syscache", "syslogs"}}});

    EXPECT_THAT(world.alerts.shown.at(0).informative,
                ::testing::EndsWith("\n\nYour system will ask for your admin password."));
    ASSERT_EQ(world.admin.scripts.size(), 1u);
    const auto& script = world.admin.scripts[0];
    // The script names the delete-me folder, checks the list with sha256sum, and feeds it to xargs
    // two NUL-separated words at a time.
    EXPECT_THAT(script, HasSubstr("box='" + fixtureRoots.deleteMe + "'"));
    EXPECT_THAT(script, HasSubstr("/usr/bin/sha256sum -c --status -"));
    EXPECT_THAT(script, HasSubstr("/usr/bin/xargs -0 -r -n 2 /bin/sh -c "));
    const auto result = world.page.payloads("cleanResult").back();
    // The fake moved nothing, so nothing is logged as quarantined.
    EXPECT_EQ(result["adminMsg"],
              "Deep-clean items moved to the delete-me folder (2) — reversible; empty it in "
              "Maintenance to reclaim the space");
    EXPECT_EQ(readFile(fixtureRoots.manifestFile()).find("QUARANTINED"), std::string::npos);
}

}  // namespace
}  // namespace qb::test
