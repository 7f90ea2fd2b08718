/*
 * Exercises the helper daemon's request handling through performRequest, using a temporary tree in
 * place of the machine. The tree holds a caller-owned home, a system folder under sys, and shell
 * scripts in tools/ that stand in for systemctl, dkms, modprobe and the other tools. The fixture
 * fills one HelperConfig and a FakeAuthority. Each test sets the authority's verdict, writes the
 * tool scripts it needs, and sends requests through ask. It then checks the reply's ok flag and
 * message, plus the files left behind or the arguments the fake tools logged. Every call shares
 * the single heavyJobs mutex, which is how the one-at-a-time rule is tested.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "QuenbrixHelper/Jobs.h"
#include "helper/HelperFixtures.h"
#include "support/TempDir.h"

namespace qb::helperd {
namespace {

using protocol::Operation;
using protocol::Reply;
using test::TempDir;
using test::writeScript;
namespace fs = std::filesystem;

class JobsTest : public ::testing::Test {
  protected:
    // Builds the layout every test starts from: a home with a trashable .cache/junk, a directory
    // named like a unit file, and a sys tree holding a system unit and a vendor app folder.
    void SetUp() override {
        // The caller must be able to reach her own home, as on any machine.
        fs::permissions(dir.path(), fs::perms(0755));
        home = dir.makeFolder("home");
        dir.makeFolder("home/.local/share");
        dir.write("home/.cache/junk", "x");
        // A directory with a .service name lets DeleteRemovesOnlyAFileOrALink check that deleting
        // a unit refuses anything but a file or link.
        dir.makeFolder("home/.config/systemd/user/folder.service");
        // Home goes to the caller, while sys stays with the test process's owner; the tests then
        // expect sys items to need an administrator and home items not to.
        test::giveToCaller(home);
        sys = dir.makeFolder("sys");
        dir.write("sys/etc/systemd/system/vendor.service", "[Unit]");
        dir.write("sys/opt/vendorapp/run", "x");
        // The unit folders flagged true are written relative to the home, and those flagged false
        // as absolute paths under sys; ".service" is the accepted unit suffix, with the text given
        // for anything else.
        config.layout =
            HelperLayout{{{".config/systemd/user", true}, {sys + "/etc/systemd/system", false}},
                         {{sys + "/opt", false}},
                         {{".cache", true}, {".config", true}},
                         {".service"},
                         "that isn't a systemd unit file"};
        // The configured users resolve to this temporary home, so the caller's Trash and config
        // folders live inside dir.
        config.users = test::usersWithHome(home);
        config.authority = authority;
        // Every tool path points into dir/tools, which starts empty; a test writes only the
        // scripts it needs, and a tool left unwritten is reported as "<path> is missing".
        config.tools.systemctl = dir / "tools/systemctl";
        // One second keeps the hanging systemctl in BootoutRepliesFromTheToolsRealEnd from slowing
        // the suite.
        config.tools.systemctlLimit = std::chrono::seconds(1);
        config.tools.dkmsStatus = {dir / "tools/dkms", {"status"}, std::chrono::seconds(5)};
        config.tools.dkmsRemove = {dir / "tools/dkms", {"remove"}, std::chrono::seconds(5)};
        config.tools.moduleUnload = {dir / "tools/modprobe", {"-r"}, std::chrono::seconds(5)};
        config.tools.thinning = {dir / "tools/thin", {}, std::chrono::seconds(5)};
        config.tools.unitQueryLimit = std::chrono::seconds(5);
        config.tools.maintenanceLimit = std::chrono::seconds(5);
        config.tools.purge = {dir / "tools/purge", {}, std::chrono::seconds(5)};
        config.tools.dnsRestart = {dir / "tools/dns", {}, std::chrono::seconds(5)};
        config.tools.nscdFlush = {dir / "tools/nscd", {}, std::chrono::seconds(5)};
    }
    // From here on, every question put to the fake authority is answered granted.
    void makeAdministrator() { authority->verdict = Authorization::granted; }
    // Sends one request as if from this process with the given peer uid and no pidfd (-1); tests
    // pass 0 for root or an unlisted uid to play unidentified callers.
    Reply ask(Operation operation, std::vector<std::string> args = {},
              uid_t peer = test::callerUid()) {
        return performRequest({operation, std::move(args)}, PeerProcess{::getpid(), peer, -1},
                              config, heavyJobs);
    }
    // Writes an executable script with this body over any earlier one and returns its path, so a
    // test can swap tool behaviour between requests.
    std::string tool(const std::string& name, const std::string& body) {
        return writeScript(dir / ("tools/" + name), body);
    }

    TempDir dir;
    std::string home;
    std::string sys;
    std::shared_ptr<test::FakeAuthority> authority = std::make_shared<test::FakeAuthority>();
    HelperConfig config;
    // Passed to every performRequest; a test that holds it makes heavy jobs answer kBusy without
    // running.
    std::mutex heavyJobs;
};

// Streams the message on an ok mismatch so a failure shows the daemon's reason.
void expectReply(const Reply& reply, bool ok, const std::string& message) {
    EXPECT_EQ(reply.ok, ok) << reply.message;
    EXPECT_EQ(reply.message, message);
}

// The reply names the helper's own uid, euid and pid, then the caller; a peer uid of 0 is reported
// as "unknown".
TEST_F(JobsTest, PingNamesItselfAndTheCaller) {
    const auto text = ask(Operation::ping).message;
    const std::string self = "alive — running as uid=" + std::to_string(::getuid()) +
                             " euid=" + std::to_string(::geteuid()) +
                             " pid=" + std::to_string(::getpid()) + ", caller ";
    EXPECT_EQ(text, self + "uid=" + std::to_string(test::callerUid()));
    expectReply(ask(Operation::ping, {}, 0), true, self + "unknown");
}

// Root and a uid the config doesn't list are refused with kUnidentified before any job runs, so
// the junk file must still exist afterwards.
TEST_F(JobsTest, RootAndUnknownCallersAreNeverServed) {
    expectReply(ask(Operation::trashPath, {home + "/.cache/junk"}, 0), false, kUnidentified);
    expectReply(ask(Operation::bootoutLabel, {"com.vendor.agent", "system"}, 4242), false,
                kUnidentified);
    expectReply(ask(Operation::runPeriodicMaintenance, {}, 0), false, kUnidentified);
    EXPECT_TRUE(fs::exists(home + "/.cache/junk"));
}

TEST_F(JobsTest, TrashPathMovesTheCallersItem) {
    expectReply(ask(Operation::trashPath, {home + "/.cache/junk"}), true, "moved to the Trash");
    EXPECT_TRUE(fs::exists(home + "/.local/share/Trash/files/junk"));
}

// Without a verdict every system job is refused with kNeedsAdministrator, and both sys items
// survive; the other verdicts map to their own messages, and granted lets the same jobs through.
TEST_F(JobsTest, SystemWideJobsNeedAnAdministrator) {
    tool("periodic", "exit 0");
    tool("thin", "exit 0");
    tool("sysext", "exit 0");
    expectReply(ask(Operation::trashPath, {sys + "/opt/vendorapp"}), false, kNeedsAdministrator);
    expectReply(ask(Operation::deleteLaunchdPlist, {sys + "/etc/systemd/system/vendor.service"}),
                false, kNeedsAdministrator);
    expectReply(ask(Operation::trashLaunchdPlist, {sys + "/etc/systemd/system/vendor.service"}),
                false, kNeedsAdministrator);
    expectReply(ask(Operation::bootoutLabel, {"com.vendor.agent", "system"}), false,
                kNeedsAdministrator);
    expectReply(ask(Operation::runPeriodicMaintenance), false, kNeedsAdministrator);
    expectReply(ask(Operation::thinLocalSnapshots), false, kNeedsAdministrator);
    expectReply(ask(Operation::uninstallSystemExtension, {"ABCDE12345", "com.vendor.ext"}), false,
                kNeedsAdministrator);
    EXPECT_TRUE(fs::exists(sys + "/etc/systemd/system/vendor.service"));
    EXPECT_TRUE(fs::exists(sys + "/opt/vendorapp"));

    authority->verdict = Authorization::unavailable;
    expectReply(ask(Operation::thinLocalSnapshots), false, kAuthorityUnavailable);
    // An administrator who closed the prompt is not told she isn't one.
    authority->verdict = Authorization::dismissed;
    expectReply(ask(Operation::thinLocalSnapshots), false, kPromptDismissed);

    makeAdministrator();
    expectReply(ask(Operation::deleteLaunchdPlist, {sys + "/etc/systemd/system/vendor.service"}),
                true, "deleted");
    expectReply(ask(Operation::trashPath, {sys + "/opt/vendorapp"}), true, "moved to the Trash");
    // Root's item keeps its owner in the caller's Trash.
    struct stat info {};
    // lstat, not stat, so the owner is read from the trashed item itself.
    ASSERT_EQ(::lstat((home + "/.local/share/Trash/files/vendorapp").c_str(), &info), 0);
    // The item trashed from sys keeps the test process's euid as owner, not the caller's.
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// asked counts questions put to the authority: items in the caller's home and her own gui/<uid>
// domain cost none, while the system domain costs exactly one.
TEST_F(JobsTest, TheCallersOwnThingsNeverAskPolkit) {
    tool("systemctl", "exit 0");
    expectReply(ask(Operation::trashPath, {home + "/.cache/junk"}), true, "moved to the Trash");
    expectReply(ask(Operation::bootoutLabel,
                    {"com.vendor.agent", "gui/" + std::to_string(test::callerUid())}),
                true, "unloaded");
    EXPECT_EQ(authority->asked, 0);
    expectReply(ask(Operation::bootoutLabel, {"com.vendor.agent", "system"}), false,
                kNeedsAdministrator);
    EXPECT_EQ(authority->asked, 1);
}

TEST_F(JobsTest, DeleteRemovesOnlyAFileOrALink) {
    const auto target = dir.write("keep-me", "x");
    dir.symlink("home/.config/systemd/user/link.service", target);
    // The symlink was made after SetUp, so ownership is handed over again for it to count as the
    // caller's.
    test::giveToCaller(home);
    // The refusal carries the system's error text for a directory, and the directory stays.
    expectReply(ask(Operation::deleteLaunchdPlist, {home + "/.config/systemd/user/folder.service"}),
                false, "couldn't delete it: Is a directory");
    EXPECT_TRUE(fs::is_directory(home + "/.config/systemd/user/folder.service"));
    // Deleting the link must leave its target keep-me in place.
    expectReply(ask(Operation::deleteLaunchdPlist, {home + "/.config/systemd/user/link.service"}),
                true, "deleted");
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(JobsTest, BootoutOfTheCallersOwnSession) {
    // The fake records its arguments, overwriting them, so only this call's command line is
    // checked.
    tool("systemctl", "echo \"$@\" > '" + (dir / "args") + "'");
    const auto domain = "gui/" + std::to_string(test::callerUid());
    expectReply(ask(Operation::bootoutLabel, {"com.vendor.agent", domain}), true, "unloaded");
    // The user name in --machine depends on whether the suite runs as root, following the test
    // fixtures.
    const auto name = test::runningAsRoot() ? "nobody" : "tester";
    EXPECT_EQ(test::readFile(dir / "args"),
              std::string("--user --machine=") + name + "@.host stop com.vendor.agent\n");
}

// A system unit is disabled as well as stopped, so the file job that follows
// leaves no enablement link behind; the manager then forgets the removed file.
TEST_F(JobsTest, SystemUnitsAreDisabledAndReloadedAfterTheirFileGoes) {
    makeAdministrator();
    tool("systemctl", "echo \"$@\" >> '" + (dir / "args") + "'");
    // The accepted unit is disabled with --now after a "--"; the name starting with a dash is
    // refused before systemctl runs, so it leaves no line in args.
    expectReply(ask(Operation::bootoutLabel, {"getty@tty1.service", "system"}), true, "unloaded");
    expectReply(ask(Operation::bootoutLabel, {"-now.service", "system"}), false,
                "that isn't a unit name we'll act on");
    expectReply(ask(Operation::deleteLaunchdPlist, {sys + "/etc/systemd/system/vendor.service"}),
                true, "deleted");
    // Exactly two calls: the disable from the bootout, and the daemon-reload that follows deleting
    // the system unit file.
    EXPECT_EQ(test::readFile(dir / "args"), "disable --now -- getty@tty1.service\ndaemon-reload\n");
}

TEST_F(JobsTest, ThinningAppliesSnappersThreeCleanupRules) {
    makeAdministrator();
    // Appends each run's arguments, so the log shows one thin run per rule, in order.
    tool("thin", "echo \"$@\" >> '" + (dir / "rules") + "'");
    expectReply(ask(Operation::thinLocalSnapshots), true, "thinned");
    EXPECT_EQ(test::readFile(dir / "rules"), "number\ntimeline\nempty-pre-post\n");
}

// Traces how systemctl's outcome maps to a reply: exit 5 counts as ok, taking its stderr text or
// falling back to "wasn't loaded" when the output is blank; other exits fail with the tool's text,
// or with the exit status when there is none; then the timeout and the missing tool.
TEST_F(JobsTest, BootoutRepliesFromTheToolsRealEnd) {
    makeAdministrator();
    const std::vector<std::string> args{"com.vendor.agent", "system"};
    tool("systemctl", "echo 'Unit com.vendor.agent not loaded.' >&2; exit 5");
    expectReply(ask(Operation::bootoutLabel, args), true, "Unit com.vendor.agent not loaded.");
    tool("systemctl", "echo '   '; exit 5");
    expectReply(ask(Operation::bootoutLabel, args), true, "wasn't loaded");
    tool("systemctl", "sleep 10");
    expectReply(ask(Operation::bootoutLabel, args), false,
                config.tools.systemctl + " didn't finish in time");
    tool("systemctl", "echo 'Access denied' >&2; exit 1");
    expectReply(ask(Operation::bootoutLabel, args), false, "Access denied");
    tool("systemctl", "exit 4");
    expectReply(ask(Operation::bootoutLabel, args), false,
                "systemctl couldn't stop it (exit status 4)");
    // The shell kills itself with SIGKILL; the reply reports 137, which is 128 plus signal 9.
    tool("systemctl", "kill -9 $$");
    expectReply(ask(Operation::bootoutLabel, args), false,
                "systemctl couldn't stop it (exit status 137)");
    fs::remove(config.tools.systemctl);
    expectReply(ask(Operation::bootoutLabel, args), false, config.tools.systemctl + " is missing");
}

// A systemctl that lists `installed` the way list-unit-files does, answers
// is-active for the DNS caches named in `active`, logs every call and runs
// `start` for a start.
std::string fakeSystemctl(const std::string& installed, const std::string& active,
                          const std::string& start, const std::string& log) {
    // is-active matches its third argument against the space-padded active list, so only a whole
    // name counts: with active "nscd.service", a unit called x-nscd.service would exit 3. The
    // installed text goes through printf, so each \n in it becomes a line break.
    return "echo \"$*\" >> '" + log +
           "'\n"
           "case \"$1\" in\n"
           "list-unit-files) printf '" +
           installed +
           "' ;;\n"
           "start) " +
           start +
           " ;;\n"
           "is-active) case ' " +
           active +
           " ' in *\" $3 \"*) exit 0 ;; esac; exit 3 ;;\n"
           "esac";
}

TEST_F(JobsTest, MaintenanceStartsTheInstalledUnitsThenSyncsAndFlushesTheDnsCache) {
    makeAdministrator();
    // The doubled backslash puts a literal \n into the script, which printf turns into a newline.
    const std::string all =
        "systemd-tmpfiles-clean.service static -\\n"
        "logrotate.service static -\\nman-db.service static -\\n"
        "plocate-updatedb.service static -\\n";
    const std::string allNames =
        "systemd-tmpfiles-clean.service, logrotate.service, man-db.service, "
        "plocate-updatedb.service";
    const std::string resolved = "systemd-resolved.service";
    struct Case {
        std::string installed, active, start, sync, dns;
        bool ok;
        std::string message;
        std::string started;  // the start call systemctl got, "" for none
    };
    const std::string missingDns = dir / "tools/dns is missing";
    // The expected messages show the rule: steps are joined with ", " when all succeed, and with
    // "; " once any step fails, which also makes ok false; later steps still run after a failure.
    const std::vector<Case> cases{
        {all, resolved, "exit 0", "exit 0", "exit 0", true,
         "ran " + allNames + ", flushed cached writes to disk, flushed the DNS cache",
         "start -- systemd-tmpfiles-clean.service logrotate.service man-db.service "
         "plocate-updatedb.service"},
        // Only the listed units of ours start, in our order; a longer name or a
        // foreign unit never counts.
        {"plocate-updatedb.service enabled enabled\\nlogrotate.service.d x\\n"
         "apt-daily.service static -\\nman-db.service static -\\n",
         resolved, "exit 0", "exit 0", "exit 0", true,
         "ran man-db.service, plocate-updatedb.service, flushed cached writes to disk, flushed "
         "the DNS cache",
         "start -- man-db.service plocate-updatedb.service"},
        {"", resolved, "exit 0", "exit 0", "exit 0", true,
         "no maintenance services are installed, flushed cached writes to disk, flushed the DNS "
         "cache",
         ""},
        {all, resolved, "echo boom; exit 1", "exit 0", "exit 0", false,
         "the maintenance services reported a problem: boom; flushed cached writes to disk; "
         "flushed the DNS cache",
         "start -- systemd-tmpfiles-clean.service logrotate.service man-db.service "
         "plocate-updatedb.service"},
        {"man-db.service static -\\n", resolved, "echo '  '; exit 1", "exit 0", "exit 0", false,
         "the maintenance services reported a problem; flushed cached writes to disk; flushed "
         "the DNS cache",
         "start -- man-db.service"},
        {"man-db.service static -\\n", resolved, "exit 0", "exit 1", "exit 0", false,
         "ran man-db.service; sync reported a problem; flushed the DNS cache",
         "start -- man-db.service"},
        {"man-db.service static -\\n", resolved, "exit 0", "exit 0",
         "echo 'Failed to flush caches: Unit dbus-org.freedesktop.resolve1.service not found.'; "
         "exit 1",
         false,
         "ran man-db.service; flushed cached writes to disk; the DNS cache wasn't "
         "flushed: Failed to flush caches: Unit dbus-org.freedesktop.resolve1.service not found.",
         "start -- man-db.service"},
        {"man-db.service static -\\n", resolved, "exit 0", "exit 0", "", false,
         "ran man-db.service; flushed cached writes to disk; " + missingDns,
         "start -- man-db.service"},
        // Without systemd-resolved, a running nscd is flushed instead; with neither,
        // there is nothing to flush.
        {"man-db.service static -\\n", "nscd.service", "exit 0", "exit 0", "exit 1", true,
         "ran man-db.service, flushed cached writes to disk, flushed the DNS cache",
         "start -- man-db.service"},
        {"man-db.service static -\\n", "", "exit 0", "exit 0", "exit 1", true,
         "ran man-db.service, flushed cached writes to disk, no DNS cache is running",
         "start -- man-db.service"},
    };
    // systemctl appends each call's arguments here; the file is removed per case so started
    // reflects only that case.
    const auto log = dir / "systemctl.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove(log);
        tool("systemctl", fakeSystemctl(c.installed, c.active, c.start, log));
        // The purge script plays the cache-sync step; nscd always succeeds, so the DNS cases turn
        // on which cache is active and on the dns script.
        tool("purge", c.sync);
        tool("nscd", "exit 0");
        // An empty dns body removes the script, giving the "is missing" message in that case.
        if (c.dns.empty()) {
            fs::remove(dir / "tools/dns");
        } else {
            tool("dns", c.dns);
        }
        expectReply(ask(Operation::runPeriodicMaintenance), c.ok, c.message);
        std::ifstream calls(log);
        std::string call, started;
        while (std::getline(calls, call)) {
            // Every listing query must name the four maintenance units after "--", in this fixed
            // order, whatever the case installs.
            if (call.starts_with("list-unit-files")) {
                EXPECT_EQ(call,
                          "list-unit-files --no-legend --no-pager -- "
                          "systemd-tmpfiles-clean.service logrotate.service man-db.service "
                          "plocate-updatedb.service");
            }
            // Keeps the last start call, or "" when the daemon started nothing.
            if (call.starts_with("start")) started = call;
        }
        EXPECT_EQ(started, c.started);
    }
}

// A missing systemctl fails the unit step and also means no DNS cache can be found active, while
// the sync still runs.
TEST_F(JobsTest, MaintenanceSaysWhySystemctlCouldNotAnswer) {
    makeAdministrator();
    tool("purge", "exit 0");
    tool("dns", "exit 0");
    expectReply(ask(Operation::runPeriodicMaintenance), false,
                config.tools.systemctl +
                    " is missing; flushed cached writes to disk; no DNS "
                    "cache is running");
    // The units' own time limit holds for a start that hangs.
    tool("systemctl", fakeSystemctl("man-db.service static -\\n", "", "sleep 30", dir / "log"));
    // Set after SetUp, the limit still applies, because ask passes the current config on every
    // call.
    config.tools.maintenanceLimit = std::chrono::seconds(1);
    expectReply(ask(Operation::runPeriodicMaintenance), false,
                config.tools.systemctl +
                    " didn't finish in time; flushed cached writes to "
                    "disk; no DNS cache is running");
}

TEST_F(JobsTest, HeavyJobsRunOneAtATime) {
    makeAdministrator();
    tool("thin", "exit 0");
    // Held for the rest of the test, so the thinning request finds the heavy-job slot taken and
    // replies kBusy.
    std::lock_guard running(heavyJobs);
    expectReply(ask(Operation::thinLocalSnapshots), false, kBusy);
}

TEST_F(JobsTest, ThinningReplies) {
    makeAdministrator();
    tool("thin", "exit 0");
    expectReply(ask(Operation::thinLocalSnapshots), true, "thinned");
    // A failing thin run's output becomes the reply message.
    tool("thin", "echo 'no snapshots'; exit 1");
    expectReply(ask(Operation::thinLocalSnapshots), false, "no snapshots");
}

// The extension job removes a DKMS module: listed exactly, removed for every
// kernel, then the kernel modules it built unloaded without force. The fake
// dkms logs what it was asked.
TEST_F(JobsTest, ExtensionRemovalIsDkmsRemoval) {
    // The package's dkms.conf names built modules in both double and single quotes; the modprobe
    // fake exits 9 unless asked for exactly "-r vboxdrv vboxnetflt", so only both parsed names
    // pass.
    makeAdministrator();
    // The package builds modules named otherwise than itself.
    dir.write("sys/usr/src/vboxhost-7.0.10/dkms.conf",
              "PACKAGE_NAME=\"vboxhost\"\nBUILT_MODULE_NAME[0]=\"vboxdrv\"\n"
              "BUILT_MODULE_NAME[1]='vboxnetflt'\n");
    config.tools.dkmsSourcesRoot = sys;
    const std::string log = dir / "calls";
    const std::vector<std::string> args{"vboxhost", "7.0.10"};
    // Logs every call and runs the status body for "status", otherwise the remove body, so each
    // case can fail a different step.
    const auto dkms = [&](const std::string& status, const std::string& remove) {
        tool("dkms", "echo \"$*\" >> " + log + "\nif [ \"$1\" = status ]; then " + status +
                         "; else " + remove + "; fi");
    };
    // Listing 7.0.10 and 7.0.100 lets the 7.0.1 case show that a version which is only a prefix of
    // a listed one is no match.
    const std::string listed =
        "printf 'vboxhost/7.0.10, 6.1.0-10-amd64, x86_64: installed\\nvboxhost/7.0.100: added\\n'";

    struct Case {
        std::vector<std::string> args;
        std::string status, remove, modprobe;
        bool ok;
        std::string message;
    };
    // Cases in order: a name with a space and a version with ";" are refused before dkms runs; an
    // unlisted version, or a failing status, gives "doesn't list"; remove's error text is passed
    // on; and a failed unload still counts as success, reported as "removed from DKMS".
    const std::vector<Case> cases{
        {{"vbox host", "7.0.10"},
         listed,
         "exit 0",
         "exit 0",
         false,
         "that isn't a DKMS module we'll remove"},
        {{"vboxhost", "7.0.10;reboot"},
         listed,
         "exit 0",
         "exit 0",
         false,
         "that isn't a DKMS module we'll remove"},
        // Not listed exactly: a longer version of the same module is no match.
        {{"vboxhost", "7.0.1"},
         listed,
         "exit 0",
         "exit 0",
         false,
         "DKMS doesn't list vboxhost 7.0.1"},
        {args, "exit 3", "exit 0", "exit 0", false, "DKMS doesn't list vboxhost 7.0.10"},
        {args, listed, "echo 'Error! There is no instance'; exit 3", "exit 0", false,
         "Error! There is no instance"},
        {args, listed, "exit 0", "exit 0", true, "removed and unloaded"},
        {args, listed, "exit 0", "echo 'Module vboxdrv is in use'; exit 1", true,
         "removed from DKMS"},
    };
    for (const auto& c : cases) {
        fs::remove(log);
        dkms(c.status, c.remove);
        tool("modprobe", "test \"$*\" = '-r vboxdrv vboxnetflt' || exit 9\n" + c.modprobe);
        expectReply(ask(Operation::uninstallSystemExtension, c.args), c.ok, c.message);
    }
    // The log is cleared each round, so this checks only the last case: one exact status, then a
    // remove for every kernel.
    EXPECT_EQ(test::readFile(log), "status\nremove -m vboxhost -v 7.0.10 --all\n");

    fs::remove(dir / "tools/dkms");
    expectReply(ask(Operation::uninstallSystemExtension, args), false,
                dir / "tools/dkms is missing");
}

// trashPath takes one argument; an empty list is answered with the protocol's not-understood
// reply.
TEST_F(JobsTest, WrongArgumentCountIsNotUnderstood) {
    expectReply(ask(Operation::trashPath, {}), false, protocol::kNotUnderstood);
}

}  // namespace
}  // namespace qb::helperd
