#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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
    void SetUp() override {
        home = dir.makeFolder("home");
        dir.makeFolder("home/.local/share");
        dir.write("home/.cache/junk", "x");
        dir.makeFolder("home/.config/systemd/user/folder.service");
        test::giveToCaller(home);
        sys = dir.makeFolder("sys");
        dir.write("sys/etc/systemd/system/vendor.service", "[Unit]");
        dir.write("sys/opt/vendorapp/run", "x");
        config.layout =
            HelperLayout{{{".config/systemd/user", true}, {sys + "/etc/systemd/system", false}},
                         {{sys + "/opt", false}},
                         {{".cache", true}, {".config", true}},
                         {".service"},
                         "that isn't a systemd unit file"};
        config.users = test::usersWithHome(home);
        config.administratorGroups = {};
        config.tools.systemctl = dir / "tools/systemctl";
        config.tools.systemctlLimit = std::chrono::seconds(1);
        config.tools.extensionRemoval = {
            dir / "tools/sysext", {"uninstall"}, std::chrono::seconds(5)};
        config.tools.thinning = {dir / "tools/thin", {}, std::chrono::seconds(5)};
        config.tools.periodic = {dir / "tools/periodic", {}, std::chrono::seconds(5)};
        config.tools.purge = {dir / "tools/purge", {}, std::chrono::seconds(5)};
        config.tools.dnsRestart = {dir / "tools/dns", {}, std::chrono::seconds(5)};
    }
    void makeAdministrator() { config.administratorGroups = {test::callerGroupName()}; }
    Reply ask(Operation operation, std::vector<std::string> args = {},
              uid_t peer = test::callerUid()) {
        return performRequest({operation, std::move(args)}, peer, config, heavyJobs);
    }
    std::string tool(const std::string& name, const std::string& body) {
        return writeScript(dir / ("tools/" + name), body);
    }

    TempDir dir;
    std::string home;
    std::string sys;
    HelperConfig config;
    std::mutex heavyJobs;
};

void expectReply(const Reply& reply, bool ok, const std::string& message) {
    EXPECT_EQ(reply.ok, ok) << reply.message;
    EXPECT_EQ(reply.message, message);
}

TEST_F(JobsTest, PingNamesItselfAndTheCaller) {
    const auto text = ask(Operation::ping).message;
    const std::string self = "alive — running as uid=" + std::to_string(::getuid()) +
                             " euid=" + std::to_string(::geteuid()) +
                             " pid=" + std::to_string(::getpid()) + ", caller ";
    EXPECT_EQ(text, self + "uid=" + std::to_string(test::callerUid()));
    expectReply(ask(Operation::ping, {}, 0), true, self + "unknown");
}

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

    makeAdministrator();
    expectReply(ask(Operation::deleteLaunchdPlist, {sys + "/etc/systemd/system/vendor.service"}),
                true, "deleted");
    expectReply(ask(Operation::trashPath, {sys + "/opt/vendorapp"}), true, "moved to the Trash");
}

TEST_F(JobsTest, DeleteRemovesOnlyAFileOrALink) {
    const auto target = dir.write("keep-me", "x");
    dir.symlink("home/.config/systemd/user/link.service", target);
    test::giveToCaller(home);
    expectReply(ask(Operation::deleteLaunchdPlist, {home + "/.config/systemd/user/folder.service"}),
                false, "couldn't delete it: Is a directory");
    EXPECT_TRUE(fs::is_directory(home + "/.config/systemd/user/folder.service"));
    expectReply(ask(Operation::deleteLaunchdPlist, {home + "/.config/systemd/user/link.service"}),
                true, "deleted");
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(JobsTest, BootoutOfTheCallersOwnSession) {
    tool("systemctl", "echo \"$@\" > '" + (dir / "args") + "'");
    const auto domain = "gui/" + std::to_string(test::callerUid());
    expectReply(ask(Operation::bootoutLabel, {"com.vendor.agent", domain}), true, "unloaded");
    const auto name = test::runningAsRoot() ? "nobody" : "tester";
    EXPECT_EQ(test::readFile(dir / "args"),
              std::string("--user --machine=") + name + "@.host stop com.vendor.agent\n");
}

// A system unit is disabled as well as stopped, so the file job that follows
// leaves no enablement link behind; the manager then forgets the removed file.
TEST_F(JobsTest, SystemUnitsAreDisabledAndReloadedAfterTheirFileGoes) {
    makeAdministrator();
    tool("systemctl", "echo \"$@\" >> '" + (dir / "args") + "'");
    expectReply(ask(Operation::bootoutLabel, {"getty@tty1.service", "system"}), true, "unloaded");
    expectReply(ask(Operation::bootoutLabel, {"-now.service", "system"}), false,
                "that isn't a launchd label we'll act on");
    expectReply(ask(Operation::deleteLaunchdPlist, {sys + "/etc/systemd/system/vendor.service"}),
                true, "deleted");
    EXPECT_EQ(test::readFile(dir / "args"), "disable --now -- getty@tty1.service\ndaemon-reload\n");
}

TEST_F(JobsTest, ThinningAppliesSnappersThreeCleanupRules) {
    makeAdministrator();
    tool("thin", "echo \"$@\" >> '" + (dir / "rules") + "'");
    expectReply(ask(Operation::thinLocalSnapshots), true, "thinned");
    EXPECT_EQ(test::readFile(dir / "rules"), "number\ntimeline\nempty-pre-post\n");
}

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
    fs::remove(config.tools.systemctl);
    expectReply(ask(Operation::bootoutLabel, args), false, config.tools.systemctl + " is missing");
}

TEST_F(JobsTest, PeriodicMaintenanceIsJudgedByTheScriptsAlone) {
    makeAdministrator();
    tool("purge", "exit 0");
    tool("dns", "exit 1");
    tool("periodic", "echo boom; exit 1");
    expectReply(ask(Operation::runPeriodicMaintenance), false, "boom");
    tool("periodic", "echo '  '; exit 1");
    expectReply(ask(Operation::runPeriodicMaintenance), false,
                "the periodic scripts reported a problem");
    tool("periodic", "echo fine; exit 0");
    expectReply(ask(Operation::runPeriodicMaintenance), true,
                "ran the maintenance scripts, purged inactive memory, restarted DNS");
}

TEST_F(JobsTest, HeavyJobsRunOneAtATime) {
    makeAdministrator();
    tool("thin", "exit 0");
    std::lock_guard running(heavyJobs);
    expectReply(ask(Operation::thinLocalSnapshots), false, kBusy);
}

TEST_F(JobsTest, ThinningAndExtensionRemovalReplies) {
    makeAdministrator();
    tool("thin", "exit 0");
    expectReply(ask(Operation::thinLocalSnapshots), true, "thinned");
    tool("thin", "echo 'no snapshots'; exit 1");
    expectReply(ask(Operation::thinLocalSnapshots), false, "no snapshots");

    const std::vector<std::string> args{"ABCDE12345", "com.vendor.ext"};
    expectReply(ask(Operation::uninstallSystemExtension, args), false,
                dir / "tools/sysext is missing");
    tool("sysext", "test \"$*\" = 'uninstall ABCDE12345 com.vendor.ext'");
    expectReply(ask(Operation::uninstallSystemExtension, args), true, "uninstalled");
    tool("sysext", "exit 1");
    expectReply(ask(Operation::uninstallSystemExtension, args), false,
                "systemextensionsctl refused it");
}

TEST_F(JobsTest, WrongArgumentCountIsNotUnderstood) {
    expectReply(ask(Operation::trashPath, {}), false, protocol::kNotUnderstood);
}

}  // namespace
}  // namespace qb::helperd
