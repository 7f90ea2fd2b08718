/*
 * Drives each maintenance job through a simulated World by sending a maint command with a job name
 * and reading back the last maintResult payload. The fixture fills a MaintenanceEnvironment and
 * TidyRoots inside a temp folder, feeding the process list, mount points and executable check from
 * members that tests change between calls. Fake tools, alerts, admin shell, helper and desktop in
 * the world record what each job ran, asked and opened, and tests script their answers beforehand.
 * Jobs covered include cache rebuilds, DNS flushing, file manager restarts, thumbnail and trash
 * emptying without following links, deep maintenance, delete-me emptying, the restore tool and the
 * delete log.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdlib>

#include "maintenance/EmptyFolder.h"
#include "maintenance/MaintenanceActions.h"
#include "manifest/DeleteManifest.h"
#include "shell/Preferences.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kSystemctl = "/usr/bin/systemctl";
// Probe for whether systemd-resolved is running; tests answer 0 for active and 3 otherwise.
const std::vector<std::string> kResolvedActive{"is-active", "--quiet", "systemd-resolved.service"};

class Maintenance : public ::testing::Test {
  protected:
    // The lambdas capture this, so later changes to processes, mounts and terminals are seen
    // without rebuilding the world, which is built only after env and roots are filled.
    Maintenance() {
        env.home = dir.path();
        env.dataHome = dir / ".local/share";
        env.cacheHome = dir / ".cache";
        env.resources = dir.makeFolder("resources");
        // uid 1000 is what matches the .Trash-1000 folder in the trash test.
        env.uid = 1000;
        env.processNames = [this] { return processes; };
        env.mountPoints = [this] { return mounts; };
        env.isExecutable = [this](const std::string& path) {
            return std::find(terminals.begin(), terminals.end(), path) != terminals.end();
        };
        roots.home = dir.path();
        roots.deleteMe = dir / "delete-me";
        roots.xdg.state = dir / ".local/state";
        world = std::make_unique<World>(
            dir.path(), [this](PageBridge& b) { registerMaintenanceActions(b, env, roots); });
    }

    // Payloads accumulate across calls, so the latest one is taken; a job that sent none gives
    // null json.
    json job(const std::string& name) {
        world->send({{"cmd", "maint"}, {"job", name}});
        const auto answers = world->page.payloads("maintResult");
        return answers.empty() ? json() : answers.back();
    }
    std::vector<std::string> toolPaths() const {
        std::vector<std::string> paths;
        for (const auto& call : world->tools.calls) paths.push_back(call.path);
        return paths;
    }

    TempDir dir;
    MaintenanceEnvironment env;
    TidyRoots roots;
    std::vector<std::string> processes;
    std::vector<std::string> mounts;
    std::vector<std::string> terminals;
    // Declared last, the world is destroyed first, before the folders and vectors its callbacks
    // read.
    std::unique_ptr<World> world;
};

TEST_F(Maintenance, AnUnknownOrEmptyJobIsNotAvailable) {
    // Names match exactly: empty, a different case of openwith, and unknown names all get the same
    // refusal.
    for (const std::string name : {"", "openWith", "purge"}) {
        EXPECT_EQ(job(name),
                  (json{{"job", name}, {"ok", false}, {"msg", "That action isn't available."}}));
    }
}

// Only caches whose folders exist are rebuilt: first just the desktop database.
TEST_F(Maintenance, OpenWithRebuildsTheCachesThatExist) {
    dir.makeFolder(".local/share/applications");
    world->tools.record("/usr/bin/update-desktop-database",
                        {"-q", dir / ".local/share/applications"}, {});
    EXPECT_EQ(job("openwith"),
              (json{{"job", "openwith"}, {"ok", true}, {"msg", "Rebuilt the Open With list"}}));
    EXPECT_THAT(toolPaths(), ElementsAre("/usr/bin/update-desktop-database"));

    dir.makeFolder(".local/share/mime/packages");  // recorded as missing: the tool can't start
    EXPECT_EQ(job("openwith")["msg"], "Couldn't rebuild Open With");
    // The mime tool gets the mime folder, not its packages subfolder.
    EXPECT_EQ(world->tools.calls.back().args, std::vector<std::string>{dir / ".local/share/mime"});
}

struct DnsCase {
    const char* name;
    bool resolved;
    bool nscdRuns;
    int flushStatus;
    const char* expectedTool;  // "" = nothing flushed
    bool ok;
    const char* message;
};

class FlushDns : public Maintenance, public ::testing::WithParamInterface<DnsCase> {};

// resolved is tried first: while active only resolvectl runs; otherwise nscd is flushed if its
// process is listed; with neither, only the systemctl probe is called and the job still succeeds.
TEST_P(FlushDns, FlushesTheCacheThatRuns) {
    const auto& c = GetParam();
    world->tools.record(kSystemctl, kResolvedActive, {c.resolved ? 0 : 3, "", ""});
    if (c.nscdRuns) processes = {"bash", "nscd"};
    world->tools.record("/usr/bin/resolvectl", {"flush-caches"}, {c.flushStatus, "", ""});
    world->tools.record("/usr/sbin/nscd", {"-i", "hosts"}, {c.flushStatus, "", ""});
    EXPECT_EQ(job("flushdns"), (json{{"job", "flushdns"}, {"ok", c.ok}, {"msg", c.message}}));
    const auto paths = toolPaths();
    if (*c.expectedTool) {
        EXPECT_EQ(paths.back(), c.expectedTool);
    } else {
        EXPECT_THAT(paths, ElementsAre(kSystemctl));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Caches, FlushDns,
    ::testing::Values(
        DnsCase{"resolved", true, true, 0, "/usr/bin/resolvectl", true, "Flushed the DNS cache"},
        DnsCase{"resolvedFails", true, false, 1, "/usr/bin/resolvectl", false,
                "Couldn't flush DNS"},
        DnsCase{"nscd", false, true, 0, "/usr/sbin/nscd", true, "Flushed the DNS cache"},
        DnsCase{"none", false, false, 0, "", true, "No DNS cache is running — nothing to flush"}),
    [](const auto& test) { return std::string(test.param.name); });

struct DesktopCase {
    const char* desktop;
    std::vector<std::string> expectedTools;
    std::vector<int> statuses;  // of the expected tools, in order
    bool ok;
};

class FileManager : public Maintenance, public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(FileManager, RestartsTheDesktopsOwnAndNeverTheShell) {
    const auto& c = GetParam();
    env.currentDesktop = c.desktop;
    // Rebuilt so the actions are registered after currentDesktop is set.
    world = std::make_unique<World>(
        dir.path(), [this](PageBridge& b) { registerMaintenanceActions(b, env, roots); });
    for (std::size_t i = 0; i < c.expectedTools.size(); ++i) {
        world->tools.recordAny(c.expectedTools[i], {c.statuses[i], "", ""});
    }
    const auto reply = job("finderdock");
    EXPECT_EQ(reply["ok"], c.ok) << c.desktop;
    EXPECT_EQ(reply["msg"],
              c.ok ? "Restarted the file manager" : "Couldn't restart the file manager");
    EXPECT_EQ(toolPaths(), c.expectedTools) << c.desktop;
}

// XFCE tries thunar, then the panel, and succeeds when the second step works; Cinnamon's single
// failing nemo fails the job; KDE and an empty desktop run nothing and fail.
INSTANTIATE_TEST_SUITE_P(
    Desktops, FileManager,
    ::testing::Values(DesktopCase{"ubuntu:GNOME", {"/usr/bin/nautilus"}, {0}, true},
                      DesktopCase{
                          "XFCE", {"/usr/bin/thunar", "/usr/bin/xfce4-panel"}, {1, 0}, true},
                      DesktopCase{"X-Cinnamon", {"/usr/bin/nemo"}, {1}, false},
                      DesktopCase{"KDE", {}, {}, false}, DesktopCase{"", {}, {}, false}));

// Entries inside the size folders go; a link inside is removed as a link and its target stays;
// x-large, itself a link, is not followed; the size folders remain.
TEST_F(Maintenance, ThumbnailResetEmptiesTheSizeFoldersWithoutFollowingLinks) {
    const auto outside = dir.write("precious/photo.jpg", "keep");
    dir.write(".cache/thumbnails/normal/a.png", "x");
    dir.write(".cache/thumbnails/large/deep/b.png", "x");
    dir.symlink(".cache/thumbnails/normal/link", dir / "precious");
    dir.symlink(".cache/thumbnails/x-large", dir / "precious");
    EXPECT_EQ(job("quicklook"),
              (json{{"job", "quicklook"}, {"ok", true}, {"msg", "Reset thumbnail previews"}}));
    EXPECT_FALSE(exists(dir / ".cache/thumbnails/normal/a.png"));
    EXPECT_FALSE(exists(dir / ".cache/thumbnails/normal/link"));
    EXPECT_FALSE(exists(dir / ".cache/thumbnails/large/deep"));
    EXPECT_TRUE(exists(dir / ".cache/thumbnails/large"));
    EXPECT_TRUE(exists(outside));
}

TEST_F(Maintenance, EmptyingTheTrashAsksThenEmptiesEveryTrashOfThisUser) {
    const auto outside = dir.write("precious/keep.txt", "keep");
    dir.write(".local/share/Trash/files/old.txt", "x");
    dir.write(".local/share/Trash/files/folder/inner.txt", "x");
    dir.symlink(".local/share/Trash/files/link", dir / "precious");
    dir.write(".local/share/Trash/info/old.txt.trashinfo", "[Trash Info]");
    dir.write("volume/.Trash-1000/files/v.txt", "x");
    dir.write("volume/.Trash-1001/files/other-user.txt", "x");
    mounts = {dir / "volume", "/definitely/not/mounted"};

    // With no scripted answer the alert is dismissed: ok false, empty message, nothing removed.
    EXPECT_EQ(job("emptytrash"), (json{{"job", "emptytrash"}, {"ok", false}, {"msg", ""}}));
    EXPECT_TRUE(exists(dir / ".local/share/Trash/files/old.txt"));
    EXPECT_THAT(world->alerts.shown[0].buttons, ElementsAre("Empty Trash", "Cancel"));

    // Answering 0 empties files and info of the home trash and the uid-matched trash on a listed
    // mount, skips another user's trash and the mount that doesn't exist, and keeps the files
    // folder.
    world->alerts.answers = {0};
    const auto reply = job("emptytrash");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["msg"], "Trash emptied — space returned");
    EXPECT_TRUE(reply.contains("free"));
    for (const auto* gone :
         {".local/share/Trash/files/old.txt", ".local/share/Trash/files/folder",
          ".local/share/Trash/files/link", ".local/share/Trash/info/old.txt.trashinfo",
          "volume/.Trash-1000/files/v.txt"}) {
        EXPECT_FALSE(exists(dir / gone)) << gone;
    }
    EXPECT_TRUE(exists(dir / ".local/share/Trash/files"));
    EXPECT_TRUE(exists(dir / "volume/.Trash-1001/files/other-user.txt"));
    EXPECT_TRUE(exists(outside));
}

TEST(EmptyFolder, RefusesAFolderThatIsALink) {
    TempDir dir;
    dir.write("real/file", "x");
    dir.symlink("link", dir / "real");
    // A link to a folder is reported as missing and its target is left alone.
    const auto tally = emptyFolder(dir / "link");
    EXPECT_TRUE(tally.missing);
    EXPECT_TRUE(exists(dir / "real/file"));
}

TEST(MountInfo, ReadsMountPointsWithEscapes) {
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/me/My\\040Disk rw,nosuid - vfat /dev/sdb1 rw\n"
        "garbage\n";
    // Fields after the dash are ignored; the fifth field is the mount point with \040 read as a
    // space, and a malformed line is skipped.
    EXPECT_THAT(parseMountPoints(text), ElementsAre("/", "/media/me/My Disk"));
}

class DeepMaintenance : public Maintenance {
  protected:
    DeepMaintenance() {
        world->defaults.setBool(prefs::kDeepClean, true);
        // Only logrotate and man-db are listed as present among the queried units, and resolved is
        // reported active.
        world->tools.record(
            kSystemctl,
            {"list-unit-files", "--no-legend", "--no-pager", "--", "systemd-tmpfiles-clean.service",
             "logrotate.service", "man-db.service", "plocate-updatedb.service"},
            {0, "man-db.service static -\nlogrotate.service static -\n", ""});
        world->tools.record(kSystemctl, kResolvedActive, {0, "", ""});
    }
};

TEST_F(DeepMaintenance, NeedsDeepScanAndNeverAsksWithoutIt) {
    world->defaults.setBool(prefs::kDeepClean, false);
    // Without deep scan the job stops before any alert.
    EXPECT_EQ(job("deepmaint")["msg"],
              "Turn on Deep scan first — deep maintenance needs admin access.");
    EXPECT_THAT(world->alerts.shown, IsEmpty());
}

// An approved helper's answer is final, success or failure; only an unavailable helper falls back
// to the admin prompt, which then succeeds.
TEST_F(DeepMaintenance, TheHelperRunsItAndOnlyItsAbsenceFallsBackToThePrompt) {
    struct Case {
        std::optional<HelperOutcome> helper;
        bool expectAdmin;
        bool ok;
        std::string message;
    };
    const std::vector<Case> cases{
        {HelperOutcome::ok("done"), false, true, kDeepMaintenanceDone},
        {HelperOutcome::failed("the helper didn't answer in time"), false, false,
         "Failed: the helper didn't answer in time"},
        {HelperOutcome::unavailable("gone"), true, true, kDeepMaintenanceDone},
    };
    // Helper, admin and alert state is reset per case, so the script count belongs to that case.
    for (const auto& c : cases) {
        world->helper.isApproved = true;
        world->helper.answers = {*c.helper};
        world->admin.scripts.clear();
        world->admin.answers = {AdminOutcome{true, false, "Done."}};
        world->alerts.answers = {0};
        const auto reply = job("deepmaint");
        EXPECT_EQ(reply["ok"], c.ok) << c.message;
        EXPECT_EQ(reply["msg"], c.message);
        EXPECT_TRUE(reply.contains("free"));
        EXPECT_EQ(world->admin.scripts.size(), c.expectAdmin ? 1u : 0u) << c.message;
    }
    EXPECT_THAT(
        world->alerts.shown.back().informative,
        ::testing::EndsWith("The approved Quenbrix helper does this — no password needed."));
}

// The script starts only the present units in one systemctl call, saves its status, syncs, flushes
// DNS with output discarded, then exits with the saved status; a cancelled prompt's message
// becomes the reply.
TEST_F(DeepMaintenance, ThePromptRunsThePresentUnitsAndKeepsTheFirstStepsStatus) {
    world->alerts.answers = {0};
    world->admin.answers = {AdminOutcome{false, true, "Cancelled."}};
    const auto reply = job("deepmaint");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], "Cancelled.");
    ASSERT_EQ(world->admin.scripts.size(), 1u);
    const auto script = world->admin.scripts[0];
    EXPECT_EQ(
        script,
        "/usr/bin/systemctl start -- 'logrotate.service' 'man-db.service'; status=$?; "
        "/usr/bin/sync; '/usr/bin/resolvectl' 'flush-caches' >/dev/null 2>&1; exit \"$status\"");
    EXPECT_THAT(world->alerts.shown[0].informative,
                ::testing::EndsWith("Your system will ask for your admin password."));
    EXPECT_EQ(script.find("apt-daily"), std::string::npos);

    // The shell itself says what the script exits with: a failing first step wins
    // over later steps that succeed.
    for (const auto& [first, status] : {std::pair{"false", 1}, std::pair{"true", 0}}) {
        // The first command, up to the first semicolon, is swapped for false or true and the
        // script run by /bin/sh; the exit status follows that step even though the later flush
        // succeeds.
        auto runnable = deepMaintenanceScript({"x.service"}, DnsFlush{"/bin/true", {}});
        runnable.replace(0, runnable.find(';'), first);
        // shellQuote makes the whole script a single argument to sh -c.
        const int raw = std::system(("/bin/sh -c " + shellQuote(runnable)).c_str());
        EXPECT_EQ(WEXITSTATUS(raw), status) << runnable;
    }
}

TEST_F(Maintenance, EmptyingTheDeleteMeFolderAsksWithItsSizeAndUsesThePrompt) {
    // A missing delete-me needs no prompt.
    EXPECT_EQ(job("emptyquarantine"),
              (json{{"job", "emptyquarantine"},
                    {"ok", true},
                    {"msg", "The delete-me folder is empty — nothing to reclaim"}}));
    dir.makeFolder("delete-me");
    // An existing empty folder still asks, with its size shown as Zero KB; the dismissed alert
    // runs no admin script.
    EXPECT_EQ(job("emptyquarantine"),
              (json{{"job", "emptyquarantine"}, {"ok", false}, {"msg", ""}}));
    ASSERT_EQ(world->alerts.shown.size(), 1u);
    EXPECT_THAT(world->alerts.shown[0].informative,
                ::testing::StartsWith("Permanently removes everything the deep clean moved to " +
                                      (dir / "delete-me") + " (Zero KB)."));
    EXPECT_THAT(world->alerts.shown[0].buttons, ElementsAre("Empty It", "Cancel"));
    EXPECT_THAT(world->admin.scripts, IsEmpty());

    world->alerts.answers = {0};
    world->admin.answers = {AdminOutcome{true, false, "Done."}};
    // Confirming runs exactly one admin script.
    const auto reply = job("emptyquarantine");
    EXPECT_EQ(reply["msg"], "Emptied the delete-me folder — space returned.");
    EXPECT_TRUE(reply.contains("free"));
    EXPECT_EQ(world->admin.scripts.size(), 1u);
}

TEST_F(Maintenance, TheRestoreToolStartsInATerminalWithAnArgumentList) {
    const json missing{
        {"job", "restore"}, {"ok", false}, {"msg", "Restore tool missing from this build"}};
    // Without the tool both restore jobs say so; the reply's job name is "restore" either way.
    EXPECT_EQ(job("restoreAll"), missing);
    EXPECT_EQ(job("restoreTool")["msg"], "Restore tool missing from this build");

    // With the tool, x-terminal-emulator is chosen over gnome-terminal and gets -e, gnome-terminal
    // gets --, restoreDeep passes --admin-only, and with no terminal found the tool is opened
    // directly.
    const auto tool = dir.write("resources/restore-tidy.command", "#!/bin/sh\n");
    terminals = {"/usr/bin/gnome-terminal", "/usr/bin/x-terminal-emulator"};
    const json opening{
        {"job", "restore"}, {"ok", true}, {"msg", "Opening the restore tool in a terminal…"}};
    EXPECT_EQ(job("restoreAll"), opening);
    terminals = {"/usr/bin/gnome-terminal"};
    EXPECT_EQ(job("restoreDeep"), opening);
    terminals.clear();
    EXPECT_EQ(job("restoreAll"), opening);
    EXPECT_EQ(world->desktop.detached,
              (std::vector<std::vector<std::string>>{
                  {"/usr/bin/x-terminal-emulator", "-e", tool, "--all"},
                  {"/usr/bin/gnome-terminal", "--", tool, "--admin-only"}}));
    EXPECT_THAT(world->desktop.openedPaths, ElementsAre(tool));

    // restoreTool reveals the file instead of running it.
    EXPECT_EQ(job("restoreTool"),
              (json{{"job", "restoreTool"}, {"ok", true}, {"msg", "Revealed the restore tool"}}));
    EXPECT_EQ(world->desktop.revealed.back(), std::vector<std::string>{tool});
}

TEST_F(Maintenance, TheDeleteLogOpensOnceSomethingWasCleaned) {
    // The log job refuses until the manifest exists; one appended line is enough for it to be
    // opened.
    EXPECT_EQ(job("manifest"),
              (json{{"job", "manifest"},
                    {"ok", false},
                    {"msg", "Nothing cleaned yet — the log starts with the first clean"}}));
    ASSERT_TRUE(manifestAppend(roots.manifestFile(), "line"));
    EXPECT_EQ(job("manifest"),
              (json{{"job", "manifest"}, {"ok", true}, {"msg", "Opened the delete log"}}));
    EXPECT_THAT(world->desktop.openedPaths, ElementsAre(roots.manifestFile()));
}

}  // namespace
}  // namespace qb::test
