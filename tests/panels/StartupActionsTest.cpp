/*
 * Checks the startup-items actions end to end against a StartupFixture scan. The page asks for the
 * panel, and disable or delete requests are judged against a fresh scan, confirmed through an
 * alert, and then carried out. Changes run through user systemctl calls, a per-user autostart
 * copy, or a root part that uses the privileged helper's calls when it answers and otherwise a
 * single quoted admin shell script. The scope and app always come from the scan, not from the
 * message. Two plain tests exercise runRootPart's choice between helper and script, and
 * planChange's quoting.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "panels/StartupFixture.h"
#include "panels/startup/StartupActions.h"
#include "panels/startup/StartupChange.h"
#include "platform/AdminShell.h"
#include "privileged/HelperClient.h"

namespace qb {
namespace {

using nlohmann::json;
using startup::Action;
using startup::Item;
using test::StartupFixture;
using test::World;

class StartupActionsTest : public ::testing::Test {
  protected:
    // World is built in the body, so the registration lambda can use the already-made fixture's
    // roots. The tool answers and a trash folder are set before any message is sent.
    StartupActionsTest() {
        world = std::make_unique<World>(fixture.roots.home, [this](PageBridge& b) {
            registerStartupActions(b, fixture.roots);
        });
        fixture.recordTools(world->tools);
        world->trash.folder = fixture.dir.makeFolder("trash");
    }
    // Gives the name the same value as the label and leaves app empty. Tests overwrite fields
    // where they need to.
    json request(const std::string& cmd, const std::string& label, const std::string& path,
                 const std::string& scope) {
        return {{"cmd", cmd},     {"label", label}, {"path", path},
                {"scope", scope}, {"name", label},  {"app", ""}};
    }
    json lastMaint() const { return world->page.payloads("maintResult").back(); }
    // Counts startupResult payloads. A change in the count means the action refreshed the panel.
    std::size_t panels() const { return world->page.payloads("startupResult").size(); }

    StartupFixture fixture;
    std::unique_ptr<World> world;
};

TEST_F(StartupActionsTest, PanelSectionsAndActs) {
    world->send({{"cmd", "maint"}, {"job", "startupitems"}});
    const auto panel = world->page.payloads("startupResult").back();
    EXPECT_EQ(panel["title"], "Startup items");
    // Ten third-party items against two of the system's own, as scanned from the fixture.
    EXPECT_EQ(panel["sub"], "10 third-party · 2 the system's own");
    ASSERT_EQ(panel["sections"].size(), 3u);
    EXPECT_EQ(panel["sections"][1]["title"], "Dead startup entries");
    EXPECT_EQ(panel["sections"][2]["hint"], "Installed by your distribution — read-only.");
    for (const auto& row : panel["sections"][2]["items"]) EXPECT_FALSE(row.contains("acts"));

    // Returns a null json when no row in that section has the name.
    const auto rowNamed = [&](const std::string& name, std::size_t section) {
        for (const auto& row : panel["sections"][section]["items"]) {
            if (row["name"] == name) return row;
        }
        return json();
    };
    const auto tray = rowNamed("vendor-tray.desktop", 0);
    ASSERT_EQ(tray["acts"].size(), 1u);  // a packaged item can only be switched off
    EXPECT_EQ(tray["acts"][0]["label"], "Disable…");
    EXPECT_EQ(tray["detail"], "Runs at login, for all users · /opt/vendor/tray · from vendor-tray");
    const auto big = rowNamed("big.service", 0);
    // An unreadable unit gets a muted badge and no actions.
    EXPECT_EQ(big["badge"], json({{"text", "not readable"}, {"kind", "muted"}}));
    EXPECT_FALSE(big.contains("acts"));
    const auto dead = rowNamed("dangling.service", 1);
    // A dead entry offers only deletion.
    EXPECT_EQ(dead["acts"].size(), 1u);
    EXPECT_EQ(dead["acts"][0]["label"], "Delete…");
}

// Every refusal: nothing is confirmed, nothing reaches the system.
TEST_F(StartupActionsTest, RefusalsTable) {
    // Real, scanned path of a system service. It must still exist after every refusal.
    const auto backup = fixture.etc("systemd/system/backup-agent.service");
    struct Case {
        json message;
        std::string answer;
        bool refreshed;
    };
    const std::string unsafe = "Couldn't verify that item safely — nothing changed.";
    // The refusals cover a ".." segment, a quote in the path, a path outside the scanned roots, a
    // 300000-character path, an unknown scope, a label that doesn't match the file, a label
    // starting with "-", and a non-string label. All of these give the unsafe message with no
    // refresh. A vanished item and refused scanned items also refresh the list.
    const std::vector<Case> cases{
        {request("disableStartup", "backup-agent.service",
                 fixture.etc("systemd/system/../x/backup-agent.service"), "sysdaemon"),
         unsafe, false},
        {request("disableStartup", "backup-agent.service",
                 fixture.etc("systemd/system/a'b/backup-agent.service"), "sysdaemon"),
         unsafe, false},
        {request("deleteStartup", "x.service", "/tmp/x.service", "sysdaemon"), unsafe, false},
        // Far longer than any real path: judged without running out of stack.
        {request(
             "disableStartup", "backup-agent.service",
             fixture.etc("systemd/system/" + std::string(300000, 'a') + "/backup-agent.service"),
             "sysdaemon"),
         unsafe, false},
        {request("disableStartup", "backup-agent.service", backup, "root"), unsafe, false},
        {request("disableStartup", "other.service", backup, "sysdaemon"), unsafe, false},
        {request("disableStartup", "-now.service", fixture.etc("systemd/system/-now.service"),
                 "sysdaemon"),
         unsafe, false},
        {{{"cmd", "disableStartup"}, {"label", 7}, {"path", backup}, {"scope", "sysdaemon"}},
         unsafe,
         false},
        {request("disableStartup", "gone.service", fixture.etc("systemd/system/gone.service"),
                 "sysdaemon"),
         "That startup item is no longer present — refreshed the list.", true},
        {request("disableStartup", "ssh.service",
                 fixture.etc("systemd/system/multi-user.target.wants/ssh.service"), "sysdaemon"),
         "The system's own startup items can't be changed from here.", false},
        {request("deleteStartup", "vendor-tray.desktop",
                 fixture.etc("xdg/autostart/vendor-tray.desktop"), "sysagent"),
         unsafe, true},
        {request("disableStartup", "dangling.service",
                 fixture.home(".config/systemd/user/dangling.service"), "user"),
         unsafe, true},
        {request("deleteStartup", "masked.service",
                 fixture.home(".config/systemd/user/masked.service"), "user"),
         unsafe, true},
    };
    for (const auto& c : cases) {
        const auto before = panels();
        // The helper is approved for every case, so a refusal can't come from the helper route
        // being off.
        world->helper.isApproved = true;
        world->send(c.message);
        EXPECT_EQ(lastMaint(), json({{"job", "startupitems"}, {"ok", false}, {"msg", c.answer}}))
            << c.message;
        // Exactly one new panel when the case expects a refresh, otherwise none.
        EXPECT_EQ(panels() - before, c.refreshed ? 1u : 0u) << c.message;
    }
    // No alert, no script, no helper call and the file is untouched: refusals stop before
    // confirmation.
    EXPECT_TRUE(world->alerts.shown.empty());
    EXPECT_TRUE(world->admin.scripts.empty());
    EXPECT_TRUE(world->helper.calls.empty());
    EXPECT_TRUE(test::exists(backup));
}

// The scope comes from the scan: a page that claims "user" for a boot service
// still gets the root route, the system domain and the password note.
TEST_F(StartupActionsTest, ScopeAndAppComeFromTheFreshScan) {
    const auto path = fixture.etc("systemd/system/backup-agent.service");
    world->helper.isApproved = true;
    // Queued helper answers are consumed in order: the unload step, then the trash step.
    world->helper.answers = {HelperOutcome::ok("unloaded"),
                             HelperOutcome::ok("moved to the Trash")};
    // Alert answer 0 is the first button, Disable.
    world->alerts.answers = {0};
    auto message = request("disableStartup", "backup-agent.service", path, "user");
    // A page-supplied app name must not appear in the confirmation text.
    message["app"] = "Totally Safe App";
    world->send(message);

    ASSERT_EQ(world->alerts.shown.size(), 1u);
    const auto& alert = world->alerts.shown[0];
    EXPECT_EQ(alert.message, "Disable the “backup-agent.service” startup item?");
    EXPECT_NE(alert.informative.find("won't start at the next boot"), std::string::npos);
    EXPECT_NE(alert.informative.find(passwordNote(world->helper)), std::string::npos);
    EXPECT_EQ(alert.informative.find("Totally Safe App"), std::string::npos);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Disable", "Cancel"}));

    // The scan's system scope routes the unload to the "system" domain, followed by trashing the
    // file's path.
    ASSERT_EQ(world->helper.calls.size(), 2u);
    EXPECT_EQ(world->helper.calls[0].path, "bootoutLabel");
    EXPECT_EQ(world->helper.calls[0].args,
              (std::vector<std::string>{"backup-agent.service", "system"}));
    EXPECT_EQ(world->helper.calls[1].path, "trashLaunchdPlist");
    EXPECT_EQ(world->helper.calls[1].args, (std::vector<std::string>{path}));
    EXPECT_TRUE(world->admin.scripts.empty());
    // The fake daemon moved nothing, and the rescan says so.
    EXPECT_EQ(lastMaint()["msg"], "backup-agent.service is still present — nothing was disabled.");
    EXPECT_EQ(lastMaint()["ok"], false);
    // The reserved Trash name was given back.
    EXPECT_FALSE(
        test::exists(fixture.home(".local/share/Trash/info/backup-agent.service.trashinfo")));
}

// An approved helper with no queued answers behaves as unavailable, so the root part falls back to
// the admin script.
TEST_F(StartupActionsTest, UnavailableDaemonFallsBackToOneQuotedScriptIntoAFreeTrashName) {
    const auto path = fixture.etc("systemd/system/backup-agent.service");
    // An existing Trash file forces the script to choose the next free name,
    // backup-agent.2.service.
    fixture.dir.write("home/.local/share/Trash/files/backup-agent.service", "an earlier copy");
    world->helper.isApproved = true;  // but nothing answers: unavailable
    world->alerts.answers = {0};
    world->admin.answers = {AdminOutcome{true, false, "Done."}};
    world->send(request("disableStartup", "backup-agent.service", path, "sysdaemon"));

    ASSERT_EQ(world->admin.scripts.size(), 1u);
    // Disabling ignores systemctl errors. Every later step is chained with &&: enter the Trash
    // folder without symlinks, check that it belongs to this user, move with no clobber, confirm
    // the file and any link are gone, and reload only then.
    EXPECT_EQ(world->admin.scripts[0],
              "/usr/bin/systemctl 'disable' '--now' '--' 'backup-agent.service' 2>/dev/null; "
              "cd -P -- " +
                  shellQuote(fixture.home(".local/share/Trash/files")) +
                  " && [ \"$(/usr/bin/stat -c %u .)\" = " + std::to_string(::getuid()) +
                  " ] && /bin/mv -n -T -- " + shellQuote(path) +
                  " './backup-agent.2.service' && test ! -L " + shellQuote(path) +
                  " && test ! -e " + shellQuote(path) + " && /usr/bin/systemctl 'daemon-reload'");
    EXPECT_EQ(test::readFile(fixture.home(".local/share/Trash/files/backup-agent.service")),
              "an earlier copy");
}

TEST_F(StartupActionsTest, CancelledConfirmationChangesNothing) {
    const auto path = fixture.home(".config/autostart/notes-sync.desktop");
    // Answer 1 is the second button, Cancel. It gives ok:false with an empty message and no
    // refresh.
    world->alerts.answers = {1};
    world->send(request("deleteStartup", "notes-sync.desktop", path, "user"));
    EXPECT_EQ(lastMaint(), json({{"job", "startupitems"}, {"ok", false}, {"msg", ""}}));
    EXPECT_EQ(panels(), 0u);
    EXPECT_TRUE(test::exists(path));
    // Deleting warns with a critical alert and a "Delete Permanently" button.
    EXPECT_EQ(world->alerts.shown[0].buttons,
              (std::vector<std::string>{"Delete Permanently", "Cancel"}));
    EXPECT_EQ(world->alerts.shown[0].style, AlertStyle::critical);
}

TEST_F(StartupActionsTest, UserUnitIsDisabledTrashedAndReloaded) {
    const auto path = fixture.home(".config/systemd/user/sync@work.service");
    world->alerts.answers = {0};
    world->send(request("disableStartup", "sync@work.service", path, "user"));
    EXPECT_EQ(lastMaint(),
              json({{"job", "startupitems"},
                    {"ok", true},
                    {"msg",
                     "Disabled sync@work.service — its file is in the Trash. Put it back to "
                     "restore it."}}));
    EXPECT_FALSE(test::exists(path));
    std::vector<std::vector<std::string>> systemctl;
    for (const auto& call : world->tools.calls) {
        // Skips systemctl "show" calls from the scan, which may follow "--user", and keeps only
        // the change calls.
        if (call.path == startup::kSystemctl && call.args[1] != "show" && call.args[0] != "show") {
            systemctl.push_back(call.args);
            // Change calls get a 30-second limit.
            EXPECT_EQ(call.options.timeLimit, std::chrono::seconds(30));
        }
    }
    EXPECT_EQ(systemctl, (std::vector<std::vector<std::string>>{
                             {"--user", "disable", "--now", "--", "sync@work.service"},
                             {"--user", "daemon-reload"}}));
    EXPECT_TRUE(world->admin.scripts.empty());
    EXPECT_TRUE(world->helper.calls.empty());
    EXPECT_EQ(panels(), 1u);
}

// A packaged autostart entry is switched off by writing a per-user copy with Hidden set that keeps
// the original program. The packaged file stays in place.
TEST_F(StartupActionsTest, PackagedAutostartEntryIsSwitchedOffWithAPerUserCopy) {
    const auto path = fixture.etc("xdg/autostart/vendor-tray.desktop");
    world->alerts.answers = {0};
    world->send(request("disableStartup", "vendor-tray.desktop", path, "sysagent"));
    EXPECT_EQ(lastMaint()["msg"],
              "Disabled vendor-tray.desktop — its file stays where vendor-tray put it.");
    EXPECT_EQ(lastMaint()["ok"], true);
    EXPECT_TRUE(test::exists(path));
    const auto copy = startup::parseDesktopEntry(
        test::readFile(fixture.home(".config/autostart/vendor-tray.desktop")));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->hidden);
    EXPECT_EQ(copy->program, "/opt/vendor/tray");
    EXPECT_TRUE(world->admin.scripts.empty());
}

// runRootPart uses the helper only when approved. An unavailable answer at any step falls back to
// the admin script after the calls already made. A failed stop step alone doesn't fail the change,
// but a failed trash step fails it without a root retry.
TEST(StartupRootPart, DaemonOrFallbackTable) {
    struct Case {
        bool approved;
        std::vector<HelperOutcome> answers;
        bool viaHelper;
        bool ok;
        std::size_t helperCalls;
    };
    const auto ok = HelperOutcome::ok("fine");
    const auto failed = HelperOutcome::failed("refused");
    const auto gone = HelperOutcome::unavailable("the helper isn't installed");
    const std::vector<Case> cases{
        {false, {}, false, true, 0},          {true, {ok, ok}, true, true, 2},
        {true, {failed, ok}, true, true, 2},   // the stop step's outcome alone decides nothing
        {true, {ok, failed}, true, false, 2},  // a refusal is reported, never retried as root
        {true, {gone}, false, true, 1},       {true, {ok, gone}, false, true, 2},
    };
    // A plan that needs root, with both the helper steps and a fallback script.
    startup::ChangePlan plan;
    plan.needsRoot = true;
    plan.helperCalls = {{"bootoutLabel", {"a.service", "system"}},
                        {"trashLaunchdPlist", {"/etc/systemd/system/a.service"}}};
    plan.adminScript = "script";
    for (const auto& c : cases) {
        test::FakeHelper helper;
        test::FakeAdminShell admin;
        helper.isApproved = c.approved;
        helper.answers.assign(c.answers.begin(), c.answers.end());
        admin.answers = {AdminOutcome{true, false, "Done."}};
        const auto outcome = startup::runRootPart(helper, admin, plan);
        EXPECT_EQ(outcome.viaHelper, c.viaHelper);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(helper.calls.size(), c.helperCalls);
        // The admin script runs exactly when the helper route wasn't used.
        EXPECT_EQ(admin.scripts.size(), c.viaHelper ? 0u : 1u);
    }
}

// planChange is given the Trash destination and uid 1000. The script quotes the Trash folder and
// the label, and moves to the destination's base name as "./x". The home path never appears
// unquoted.
TEST(StartupPlan, EveryValueInTheScriptIsQuoted) {
    Item item;
    item.label = "sync@o'brien.service";
    item.path = "/etc/systemd/system/sync@o'brien.service";
    item.scope = startup::Scope::sysDaemon;
    const auto plan = startup::planChange(item, Action::disable,
                                          "/home/o'brien/.local/share/Trash/files/x", 1000);
    EXPECT_NE(plan.adminScript.find(shellQuote("/home/o'brien/.local/share/Trash/files")),
              std::string::npos);
    EXPECT_NE(plan.adminScript.find(" './x'"), std::string::npos);
    EXPECT_NE(plan.adminScript.find(shellQuote(item.label)), std::string::npos);
    EXPECT_EQ(plan.adminScript.find(" /home/o'brien"), std::string::npos);

    // An enablement link has no daemon job: straight to the script.
    item.path = "/etc/systemd/system/multi-user.target.wants/a.service";
    // An enablement link in a .wants folder plans no helper calls, so the change goes only through
    // the script.
    EXPECT_TRUE(startup::planChange(item, Action::remove, "", 1000).helperCalls.empty());
}

}  // namespace
}  // namespace qb
