/*
 * Drives the Backups panel's actions through a World that joins a page bridge to fake tools,
 * desktop, alerts, folder picker, administrator shell and helper daemon, with
 * registerBackupsActions bound to the fixture's roots. Each test queues alert, folder and admin
 * answers in the order they will be used, sends bridge messages, then checks toasts, the alerts
 * shown, the exact root scripts built and how many times the panel was rebuilt. The fixture must
 * exist before World, because the constructor uses its folder and roots.
 */
#include <gtest/gtest.h>

#include "panels/BackupsFixture.h"
#include "panels/backups/BackupsActions.h"
#include "platform/AdminShell.h"

namespace qb {
namespace {

using nlohmann::json;
using test::BackupsFixture;
using test::World;

class BackupsActionsTest : public ::testing::Test {
  protected:
    // The home folder is made under the fixture, and the callback captures fixture.roots, so
    // actions read the fake config, mounts and devices; snapper's list answer is recorded on the
    // World's tools only after World exists.
    BackupsActionsTest() {
        world = std::make_unique<World>(fixture.dir.makeFolder("home"), [this](PageBridge& b) {
            registerBackupsActions(b, fixture.roots);
        });
        fixture.recordSnapper(world->tools);
    }
    // Every action goes as cmd "tmAction"; the test supplies "what" and its values.
    void act(json message) {
        message["cmd"] = "tmAction";
        world->send(message);
    }
    // Empty when no toast was shown, so a test can assert that an action stayed silent.
    std::string lastToast() const {
        return world->desktop.toasts.empty() ? "" : world->desktop.toasts.back();
    }
    // Each tmResult payload is a freshly built panel, so the count tells how often the panel was
    // refreshed.
    std::size_t panels() const { return world->page.payloads("tmResult").size(); }
    // A succeeding administrator outcome; test 370 shows a false first field reporting failure
    // with its text as the toast.
    static AdminOutcome done(std::string out = "Done.") { return {true, false, std::move(out)}; }

    // Declared before world, so it is built first and is destroyed after it.
    BackupsFixture fixture;
    std::unique_ptr<World> world;
};

// The configured destination offers its backups, and the spare btrfs drive is offered as a new
// disk; the vfat stick and the read-only archive are not among the two items.
TEST_F(BackupsActionsTest, PanelThroughTheBridge) {
    world->send({{"cmd", "maint"}, {"job", "timemachine"}});
    const auto panel = world->page.payloads("tmResult").back();
    EXPECT_EQ(panel["title"], "Backups");
    EXPECT_EQ(panel["sub"], "Configured");
    EXPECT_EQ(panel["sections"][0]["act"], json({{"label", "Open Timeshift"}, {"tm", "open"}}));
    const auto& destinations = panel["sections"][1]["items"];
    ASSERT_EQ(destinations.size(), 2u);
    EXPECT_EQ(destinations[0]["acts"][0]["tmBackups"],
              json({{"mount", fixture.backupMount}, {"name", "Backup Drive"}}));
    EXPECT_EQ(destinations[1]["acts"][0]["tmUseDisk"],
              json({{"mount", fixture.spareMount}, {"name", "Spare"}}));
}

// The first open detaches timeshift-launcher without a toast; with startFails set, the same
// request reports the launcher as missing.
TEST_F(BackupsActionsTest, OpenTimeshiftSaysWhenItCannotStart) {
    act({{"what", "open"}});
    EXPECT_EQ(world->desktop.detached.back().front(), "/usr/bin/timeshift-launcher");
    EXPECT_EQ(lastToast(), "");
    world->desktop.startFails = true;
    act({{"what", "open"}});
    EXPECT_EQ(lastToast(), "Couldn't open Timeshift — timeshift-launcher isn't installed.");
}

// A value the page sends back must be in a fresh status; otherwise nothing is
// confirmed, nothing runs as root, and the panel is refreshed.
TEST_F(BackupsActionsTest, StaleValuesAreRefused) {
    const std::string disk = "That disk isn't attached any more — refreshed the list.";
    const std::string destination = "That destination isn't set up any more — refreshed the list.";
    const std::string snapshot = "That snapshot isn't there any more — refreshed the list.";
    // Covers an unknown mount, the drive already in use, and a missing mount; an unknown or empty
    // destination id; a mismatched or empty mount; snapshot numbers absent from snapper's list,
    // the default snapshot 1, injected shell text, and a non-string name.
    const std::vector<std::pair<json, std::string>> cases{
        {{{"what", "useDisk"}, {"mount", "/media/alice/Elsewhere"}, {"name", "Elsewhere"}}, disk},
        {{{"what", "useDisk"}, {"mount", fixture.backupMount}, {"name", "Backup Drive"}}, disk},
        {{{"what", "useDisk"}}, disk},
        {{{"what", "removeDest"}, {"id", "00000000-dead-beef-0000-000000000000"}, {"name", "x"}},
         destination},
        {{{"what", "removeDest"}, {"id", ""}}, destination},
        {{{"what", "delBackups"}, {"mount", "/media/alice/Other"}, {"name", "Backup Drive"}},
         destination},
        {{{"what", "delBackups"}, {"mount", ""}, {"name", "Backup Drive"}}, destination},
        {{{"what", "delSnap"}, {"name", "7"}}, snapshot},
        {{{"what", "delSnap"}, {"name", "1"}}, snapshot},  // the system's own snapshot
        {{{"what", "delSnap"}, {"name", "42; rm -rf /"}}, snapshot},
        {{{"what", "delSnap"}, {"name", 42}}, snapshot},
    };
    // before is taken per case, so each refusal must add exactly one panel.
    for (const auto& [message, refusal] : cases) {
        const auto before = panels();
        act(message);
        EXPECT_EQ(lastToast(), refusal) << message;
        EXPECT_EQ(panels(), before + 1) << message;
    }
    // No refusal got as far as a confirmation or a root script.
    EXPECT_TRUE(world->alerts.shown.empty());
    EXPECT_TRUE(world->admin.scripts.empty());
}

// Answer 0 picks Delete Oldest; the oldest by its created date is 2026-01-28, even though the
// fixture wrote it second.
TEST_F(BackupsActionsTest, DeleteOldestTakesTheOldestByDate) {
    world->alerts.answers = {0};
    world->admin.answers = {done()};
    act({{"what", "delBackups"}, {"mount", fixture.backupMount}, {"name", "Backup Drive"}});
    ASSERT_EQ(world->alerts.shown.size(), 1u);
    const auto& alert = world->alerts.shown[0];
    EXPECT_EQ(alert.message, "Delete old backups on “Backup Drive”?");
    EXPECT_EQ(alert.buttons,
              (std::vector<std::string>{"Delete Oldest", "Delete All But Newest", "Cancel"}));
    EXPECT_NE(alert.informative.find("This drive has 3 backups (oldest 2026-01-28_10-00-01, newest "
                                     "2026-01-30_10-00-01)."),
              std::string::npos);
    ASSERT_EQ(world->admin.scripts.size(), 1u);
    EXPECT_EQ(
        world->admin.scripts[0],
        fixture.roots.timeshift + " '--delete' '--snapshot' '2026-01-28_10-00-01' '--scripted'");
    EXPECT_EQ(lastToast(), "Deleted 1 old backup.");
}

// With one backup left, Delete All But Newest is not offered; answer 0 then runs no script, and
// the last toast remains the reading notice.
TEST_F(BackupsActionsTest, ASingleBackupIsNeverDeleted) {
    for (const auto* name : {"2026-01-29_10-00-01", "2026-01-30_10-00-01"}) {
        std::filesystem::remove_all(fixture.backupMount + "/timeshift/snapshots/" + name);
    }
    world->alerts.answers = {0};
    act({{"what", "delBackups"}, {"mount", fixture.backupMount}, {"name", "Backup Drive"}});
    EXPECT_EQ(world->alerts.shown.at(0).buttons,
              (std::vector<std::string>{"Delete Oldest", "Cancel"}));
    EXPECT_TRUE(world->admin.scripts.empty());
    EXPECT_EQ(lastToast(), "Reading backups on Backup Drive");
}

// With the drive not mounted, the list comes from Timeshift as root.
TEST_F(BackupsActionsTest, UnmountedDriveIsListedThroughTheAdministratorPath) {
    // Only the system disk stays mounted, so the destination is unmounted and the empty mount is
    // accepted.
    fixture.dir.write("proc/mounts", "/dev/nvme0n1p2 / ext4 rw 0 0\n");
    world->alerts.answers = {1};
    // The first outcome is the listing, given out of date order; answer 1 chooses Delete All But
    // Newest, so of three backups the 01-28 and then 01-29 ones are deleted in date order, in one
    // script joined by &&.
    world->admin.answers = {
        done("Device : /dev/sdb1\n\nNum     Name                 Tags  Description\n"
             "------------------------------------------------------\n"
             "0    >  2026-01-30_10-00-01  D\n1    >  2026-01-28_10-00-01  D\n"
             "2    >  2026-01-29_10-00-01  W\n"),
        done()};
    act({{"what", "delBackups"}, {"mount", ""}, {"name", "Timeshift backup drive"}});
    ASSERT_EQ(world->admin.scripts.size(), 2u);
    EXPECT_EQ(world->admin.scripts[0], fixture.roots.timeshift + " '--list' '--scripted'");
    EXPECT_EQ(world->admin.scripts[1],
              fixture.roots.timeshift +
                  " '--delete' '--snapshot' '2026-01-28_10-00-01' '--scripted' && " +
                  fixture.roots.timeshift +
                  " '--delete' '--snapshot' '2026-01-29_10-00-01' '--scripted'");
    EXPECT_EQ(lastToast(), "Deleted 2 old backups.");
}

// The first exclusion fails and the administrator's message becomes the toast; the second writes a
// new config beside the old one with install, then moves it over with mv.
TEST_F(BackupsActionsTest, ExclusionIsAnnouncedOnlyWhenItWasWritten) {
    world->folders.answers = {std::string("/home/alice/Downloads"),
                              std::string("/home/alice/Downloads")};
    world->admin.answers = {AdminOutcome{false, false, "Not authorized"}, done()};
    act({{"what", "exclude"}});
    EXPECT_EQ(lastToast(), "Not authorized");
    act({{"what", "exclude"}});
    EXPECT_EQ(lastToast(), "“Downloads” is now excluded.");
    ASSERT_EQ(world->admin.scripts.size(), 2u);
    const auto& script = world->admin.scripts[1];
    const auto next = fixture.roots.timeshiftConfig + ".quenbrix-new";
    // rfind from position 0 checks that the script starts with the install command.
    EXPECT_EQ(script.rfind("/usr/bin/install '-m' '0644' '-o' 'root' '-g' 'root' '--' ", 0), 0u)
        << script;
    EXPECT_NE(script.find(" && /bin/mv '-f' '--' " + shellQuote(next) + " " +
                          shellQuote(fixture.roots.timeshiftConfig)),
              std::string::npos)
        << script;
    EXPECT_EQ(world->folders.titles[0], "Choose a folder to exclude from backups");

    // Including a folder that is not excluded changes nothing, so no third root script runs.
    world->folders.answers = {std::string("/home/alice/Downloads")};
    act({{"what", "include"}});
    EXPECT_EQ(lastToast(), "“Downloads” isn't excluded — nothing changed.");
    EXPECT_EQ(world->admin.scripts.size(), 2u);
}

// An approved helper handles the thinning itself, so no administrator script is built; the two
// alert answers confirm the request.
TEST_F(BackupsActionsTest, ThinningUsesTheDaemonFirst) {
    world->helper.isApproved = true;
    world->helper.answers = {HelperOutcome::ok("thinned")};
    world->alerts.answers = {0, 0};
    world->send({{"cmd", "tmThin"}});
    ASSERT_EQ(world->helper.calls.size(), 1u);
    EXPECT_EQ(world->helper.calls[0].path, "thinLocalSnapshots");
    EXPECT_TRUE(world->admin.scripts.empty());
    EXPECT_EQ(world->page.payloads("maintResult").back()["ok"], true);

    world->admin.answers = {done()};
    world->send({{"cmd", "tmThin"}});  // nothing answers now: unavailable
    ASSERT_EQ(world->admin.scripts.size(), 1u);
    EXPECT_EQ(world->admin.scripts[0],
              "/usr/bin/snapper '-c' 'root' 'cleanup' 'number' && /usr/bin/snapper '-c' "
              "'root' 'cleanup' 'timeline' && /usr/bin/snapper '-c' 'root' 'cleanup' "
              "'empty-pre-post'");
}

}  // namespace
}  // namespace qb
