/*
 * Checks the helper panel on the app page: how the systemctl output is read into a socket state,
 * the status labels, the panel JSON sent as "helperResult", and the reply to each action sent as
 * "maintResult". It also checks the exact administrator scripts built for install, approve and
 * remove, and the rule that privileged work goes through the helper only when it is approved and
 * reachable. Each fixture test builds a World wired with registerHelperActions over an
 * installation laid out in a temp dir, primes the systemd answer with state(), sends one page
 * command, then reads the latest payload. Fake alerts, a fake admin shell and a fake helper give
 * queued answers and record what they were asked.
 */
#include <gtest/gtest.h>

#include "privileged/HelperActions.h"
#include "privileged/HelperClient.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using nlohmann::json;
using test::TempDir;
using test::World;

// The panel's closing notes, compared whole in FreshSystem, so the panel code must produce exactly
// this wording.
const json kMeta = json::array(
    {"Approve or remove it any time here. Approving writes a polkit rule that lets only you run "
     "its system jobs without a password; “Remove…” deletes that rule along with the helper.",
     "Without the helper nothing stops working — every action falls back to asking for your "
     "admin password, exactly as before.",
     "The deep clean keeps its own password prompt on purpose: it deletes thousands of arbitrary "
     "paths, which is not something a narrow helper should ever be able to do."});

// Per these cases, keys may come in any order and lines may end in CRLF. Only "enabled" and
// "enabled-runtime" count as enabled, and a loaded or masked unit otherwise needs approval. Empty
// output, or a key that only ends in LoadState, reads as not registered.
TEST(HelperStatusParse, ReadsSystemctlShow) {
    const std::vector<std::pair<std::string, int>> cases{
        {"LoadState=not-found\nUnitFileState=\n", helper_status::kNotRegistered},
        {"LoadState=loaded\nUnitFileState=disabled\n", helper_status::kRequiresApproval},
        {"LoadState=loaded\nUnitFileState=enabled\n", helper_status::kEnabled},
        {"UnitFileState=enabled-runtime\r\nLoadState=loaded\r\n", helper_status::kEnabled},
        {"LoadState=masked\nUnitFileState=masked\n", helper_status::kRequiresApproval},
        {"", helper_status::kNotRegistered},
        {"XLoadState=loaded\nUnitFileState=enabled\n", helper_status::kNotRegistered},
    };
    // The raw output is streamed into the failure message so the failing case can be seen.
    for (const auto& [output, status] : cases)
        EXPECT_EQ(parseSocketUnitState(output), status) << output;
}

// Codes outside the four known ones fall back to a generic label carrying the number, as 7 shows.
TEST(HelperStatusLabel, Table) {
    EXPECT_EQ(statusLabel(0), "Not installed");
    EXPECT_EQ(statusLabel(1), "Active");
    EXPECT_EQ(statusLabel(2), "Waiting for your approval");
    EXPECT_EQ(statusLabel(3), "Not available in this build");
    EXPECT_EQ(statusLabel(7), "Unknown (7)");
}

class HelperPanelTest : public ::testing::Test {
  protected:
    // The running and installed app paths are the same here, so installing is allowed. The helper
    // program, unit files and policy are real files in the temp dir, because a missing helper or
    // policy turns the panel into "Not available in this build". userName and userId feed the
    // approval rule and its file name, giving 49-quenbrix-helper-1000.rules.
    HelperPanelTest() {
        installation.appProgram = "/usr/local/bin/Quenbrix";
        installation.installedApp = "/usr/local/bin/Quenbrix";
        installation.helperProgram = dir.write("QuenbrixHelper", "x");
        installation.unitsFolder = dir.makeFolder("systemd");
        dir.write("systemd/quenbrix-helper.socket", "[Socket]");
        dir.write("systemd/quenbrix-helper.service", "[Service]");
        installation.policyFile = dir.write("polkit/org.quenbrix.helper.policy", "<policyconfig/>");
        installation.userName = "alice";
        installation.userId = 1000;
    }
    // Tests that change `installation` build a new World afterwards, so the registered actions see
    // the changed fields.
    std::unique_ptr<World> world() {
        auto made = std::make_unique<World>(
            dir.path(), [this](PageBridge& b) { registerHelperActions(b, installation); });
        return made;
    }
    // Clears earlier recordings first, so the socket state query gets only this answer: exit 0,
    // the given output and empty stderr.
    static void state(World& w, const std::string& output) {
        w.tools.recordings.clear();
        w.tools.record(kSystemctl, socketStateQuery(), {0, output, ""});
    }
    // Takes the latest payload, because helperAct sends a fresh panel as well as its maint result.
    static json lastPanel(World& w) { return w.page.payloads("helperResult").back(); }
    static json lastMaint(World& w) { return w.page.payloads("maintResult").back(); }

    TempDir dir;
    HelperInstallation installation;
    // Sample systemctl outputs for the three socket states used throughout.
    const std::string notRegistered = "LoadState=not-found\nUnitFileState=\n";
    const std::string disabled = "LoadState=loaded\nUnitFileState=disabled\n";
    const std::string enabled = "LoadState=loaded\nUnitFileState=enabled\n";
};

// With the socket not registered, the whole panel is one section and one row, and Install is the
// only action offered.
TEST_F(HelperPanelTest, FreshSystem) {
    auto w = world();
    state(*w, notRegistered);
    w->send({{"cmd", "maint"}, {"job", "helper"}});
    const json expected{
        {"title", "Privileged helper"},
        {"sub", "Not installed"},
        {"icon", "shield"},
        {"sections",
         json::array(
             {{{"title", "Privileged helper"},
               {"hint",
                "One approval replaces the separate password prompt each privileged "
                "action asks for today. It is a small background program that only does "
                "seven specific jobs and can do nothing else — it takes no commands, only "
                "those seven. Nothing here ever stores your password."},
               {"items", json::array({{{"name", "Helper status"},
                                       {"detail", "Not installed"},
                                       {"badge", {{"text", "off"}, {"kind", "muted"}}},
                                       {"acts", json::array({{{"label", "Install…"},
                                                              {"helper", "install"}}})}}})}}})},
        {"meta", kMeta}};
    EXPECT_EQ(lastPanel(*w), expected);
}

// Once the socket is enabled, the panel pings the helper and adds a second row. A reply is shown
// word for word with a "root" ok badge.
TEST_F(HelperPanelTest, EnabledWithLiveCheck) {
    auto w = world();
    state(*w, enabled);
    w->helper.pingAnswer = "alive — running as uid=0 euid=0 pid=9, caller uid=1000";
    w->send({{"cmd", "maint"}, {"job", "helper"}});
    auto panel = lastPanel(*w);
    const auto& section = panel["sections"][0];
    EXPECT_TRUE(
        section["hint"].get<std::string>().starts_with("Approved. Stopping a system service"));
    EXPECT_EQ(section["items"][1], (json{{"name", "Live check"},
                                         {"detail", *w->helper.pingAnswer},
                                         {"badge", {{"text", "root"}, {"kind", "ok"}}}}));

    // With no ping answer, the row turns into a "no reply" alert even though systemd still reports
    // the socket as active.
    w->helper.pingAnswer.reset();
    w->send({{"cmd", "maint"}, {"job", "helper"}});
    EXPECT_EQ(
        lastPanel(*w)["sections"][0]["items"][1],
        (json{{"name", "Live check"},
              {"detail",
               "systemd reports it as active, but it didn't answer. Remove and install it again."},
              {"badge", {{"text", "no reply"}, {"kind", "alert"}}}}));
}

// The first row's detail, badge and actions, and the panel's subtitle, follow the three socket
// states.
TEST_F(HelperPanelTest, TheStatusRowFollowsTheSocketState) {
    struct Case {
        std::string output;
        const char* sub;
        json badge;
        json acts;
    };
    // While waiting for approval, "Cancel install" reuses the remove action; the same remove
    // action appears as "Remove…" once the socket is active.
    const std::vector<Case> cases{
        {notRegistered,
         "Not installed",
         {{"text", "off"}, {"kind", "muted"}},
         json::parse(R"([{"label":"Install…","helper":"install"}])")},
        {disabled,
         "Waiting for your approval",
         {{"text", "needs approval"}, {"kind", "warn"}},
         json::parse(R"([{"label":"Approve…","helper":"approve"},
                         {"label":"Cancel install","danger":true,"helper":"remove"}])")},
        {enabled,
         "Active",
         {{"text", "active"}, {"kind", "ok"}},
         json::parse(R"([{"label":"Test","helper":"ping"},
                         {"label":"Remove…","danger":true,"helper":"remove"}])")},
    };
    // Each case gets its own World, so recordings and payloads from one case never reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sub);
        auto w = world();
        state(*w, c.output);
        w->send({{"cmd", "maint"}, {"job", "helper"}});
        const auto panel = lastPanel(*w);
        EXPECT_EQ(panel["sub"], c.sub);
        const auto row = panel["sections"][0]["items"][0];
        EXPECT_EQ(row["detail"], c.sub);
        EXPECT_EQ(row["badge"], c.badge);
        EXPECT_EQ(row["acts"], c.acts);
    }
}

// A missing helper program outweighs systemd: the panel says "Not available" even though the
// socket reports as enabled.
TEST_F(HelperPanelTest, NoHelperProgramMeansNotFound) {
    installation.helperProgram = dir / "missing";
    auto w = world();
    state(*w, enabled);
    w->send({{"cmd", "maint"}, {"job", "helper"}});
    EXPECT_EQ(lastPanel(*w)["sub"], "Not available in this build");
    // Nor can it be installed without the polkit action its system jobs need.
    installation.helperProgram = dir / "QuenbrixHelper";
    installation.policyFile = dir / "missing.policy";
    auto without = world();
    state(*without, enabled);
    without->send({{"cmd", "maint"}, {"job", "helper"}});
    EXPECT_EQ(lastPanel(*without)["sub"], "Not available in this build");
}

// When the running copy is not the installed one, install is refused before any confirmation or
// admin script. A second section names both paths instead.
TEST_F(HelperPanelTest, RunningFromElsewhereShowsWhereAndRefusesToInstall) {
    installation.appProgram = "/home/me/build/bin/Quenbrix";
    auto w = world();
    state(*w, notRegistered);
    w->send({{"cmd", "helperAct"}, {"what", "install"}});
    EXPECT_TRUE(w->alerts.shown.empty());
    EXPECT_TRUE(w->admin.scripts.empty());
    EXPECT_EQ(lastPanel(*w)["sections"][1],
              (json{{"title", "Not the installed copy"},
                    {"hint",
                     "The helper is only installed for the copy of Quenbrix installed at "
                     "/usr/local/bin/Quenbrix. This copy is running from "
                     "/home/me/build/bin/Quenbrix — open the installed copy before installing "
                     "the helper."},
                    {"items", json::array()},
                    {"empty", "Install is unavailable from this location."}}));
    EXPECT_EQ(lastMaint(*w), (json{{"job", "helper"},
                                   {"ok", false},
                                   {"msg",
                                    "Open the installed Quenbrix (/usr/local/bin/Quenbrix) "
                                    "first — the helper is only installed from there."}}));
}

// Alert answer 0 picks the first button, "Install". The queued admin outcome is the script's
// reply.
TEST_F(HelperPanelTest, InstallConfirmsThenRunsOneAdministratorScript) {
    auto w = world();
    state(*w, enabled);
    w->alerts.answers = {0};
    w->admin.answers = {{true, false, "Done."}};
    w->send({{"cmd", "helperAct"}, {"what", "install"}});
    ASSERT_EQ(w->alerts.shown.size(), 1u);
    EXPECT_EQ(w->alerts.shown[0].message, "Install the Quenbrix helper?");
    EXPECT_EQ(w->alerts.shown[0].buttons, (std::vector<std::string>{"Install", "Cancel"}));
    // Install runs exactly one admin script: it copies the units and the policy as root, reloads
    // systemd, then appends the whole enable script, so installing also approves.
    ASSERT_EQ(w->admin.scripts, std::vector<std::string>{installHelperScript(installation)});
    EXPECT_EQ(w->admin.scripts[0],
              "/usr/bin/install -o root -g root -m 0644 '" + dir.path() +
                  "/systemd/quenbrix-helper.socket' '" + dir.path() +
                  "/systemd/quenbrix-helper.service' /etc/systemd/system/ && /usr/bin/install -o "
                  "root -g root -m 0644 '" +
                  dir.path() +
                  "/polkit/org.quenbrix.helper.policy' "
                  "/usr/share/polkit-1/actions/org.quenbrix.helper.policy && /usr/bin/systemctl "
                  "daemon-reload && " +
                  enableHelperScript(installation));
    // The rule is written to a .new file and then moved over the final name, so the final name
    // never holds a partly written rule. The file name carries userId.
    EXPECT_EQ(enableHelperScript(installation),
              "umask 022 && /usr/bin/printf '%s' " + shellQuote(approvalRule("alice")) +
                  " > /etc/polkit-1/rules.d/49-quenbrix-helper-1000.rules.new && /bin/mv -f "
                  "/etc/polkit-1/rules.d/49-quenbrix-helper-1000.rules.new "
                  "/etc/polkit-1/rules.d/49-quenbrix-helper-1000.rules && /usr/bin/systemctl "
                  "enable --now quenbrix-helper.socket");
    // The subtitle comes from the socket state read after the script, which is enabled here.
    EXPECT_EQ(lastPanel(*w)["sub"], "Active");
    EXPECT_EQ(lastMaint(*w)["msg"], "Helper installed and active.");
}

// Each action, confirmed, with what the administrator script, systemd and the
// helper answered: the state read afterwards, not the script, decides an install.
TEST_F(HelperPanelTest, EachActionReportsItsOutcome) {
    // `what` is json so that non-string values can be sent. `socketState` is what systemd reports
    // after the action, and an empty `script` means no admin script may run.
    struct Case {
        json what;
        std::string socketState;
        std::optional<AdminOutcome> script;
        std::optional<std::string> ping;
        bool ok;
        std::string msg;
    };
    const AdminOutcome done{true, false, "Done."};
    // For install, the outcome follows the state read afterwards: a failing script that leaves the
    // socket not registered reports systemd's view, not the script's text. A successful script
    // that leaves the socket disabled still succeeds but points to Approve. Approve and remove
    // failures quote the script output. A miscased, empty or non-string action is rejected before
    // anything runs.
    const std::vector<Case> cases{
        {"install", enabled, done, {}, true, "Helper installed and active."},
        {"install",
         notRegistered,
         AdminOutcome{false, false, "install: cannot stat"},
         {},
         false,
         "systemd didn't set up the helper — it reports “Not installed”."},
        {"install",
         disabled,
         done,
         {},
         true,
         "The helper is installed but not switched on yet — choose “Approve…” to switch it on."},
        {"approve",
         disabled,
         done,
         {},
         true,
         "Helper approved — its system jobs no longer ask you for a password."},
        {"approve",
         disabled,
         AdminOutcome{false, false, "mv: cannot move"},
         {},
         false,
         "Couldn't approve the helper: mv: cannot move"},
        {"remove",
         enabled,
         done,
         {},
         true,
         "Removed the helper — privileged actions go back to asking for your password each "
         "time."},
        {"remove",
         enabled,
         AdminOutcome{false, false, "Failed to disable unit"},
         {},
         false,
         "Couldn't remove the helper: Failed to disable unit"},
        {"ping", enabled, {}, "alive — x", true, "Helper answered — alive — x"},
        {"ping", enabled, {}, {}, false, "The helper didn't answer."},
        {"Install", enabled, {}, {}, false, "That action isn't available."},
        {"", enabled, {}, {}, false, "That action isn't available."},
        {5, enabled, {}, {}, false, "That action isn't available."},
    };
    // Each case starts from a fresh World, and alert answer 0 confirms whatever prompt the action
    // shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what.dump() + " → " + c.msg);
        auto w = world();
        state(*w, c.socketState);
        w->alerts.answers = {0};
        if (c.script) w->admin.answers = {*c.script};
        w->helper.pingAnswer = c.ping;
        w->send({{"cmd", "helperAct"}, {"what", c.what}});
        EXPECT_EQ(lastMaint(*w), (json{{"job", "helper"}, {"ok", c.ok}, {"msg", c.msg}}));
        // The script count shows that ping and rejected actions never reach the admin shell.
        EXPECT_EQ(w->admin.scripts.size(), c.script ? 1u : 0u);
    }
}

// No alert answer is queued, so the default answer cancels. A cancel replies ok false with an
// empty message, which the page shows as nothing.
TEST_F(HelperPanelTest, CancellingIsQuiet) {
    auto w = world();
    state(*w, enabled);
    w->send({{"cmd", "helperAct"}, {"what", "install"}});  // Return presses Cancel
    EXPECT_EQ(lastMaint(*w), (json{{"job", "helper"}, {"ok", false}, {"msg", ""}}));
    // Remove asks with a warning-style alert whose buttons are Remove and Cancel.
    w->send({{"cmd", "helperAct"}, {"what", "remove"}});
    EXPECT_EQ(w->alerts.shown.back().buttons, (std::vector<std::string>{"Remove", "Cancel"}));
    EXPECT_EQ(w->alerts.shown.back().style, AlertStyle::warning);
    EXPECT_EQ(lastMaint(*w)["msg"], "");
    EXPECT_TRUE(w->admin.scripts.empty());
    // A dismissed password prompt is quiet too.
    w->alerts.answers = {0};
    w->send({{"cmd", "helperAct"}, {"what", "remove"}});
    EXPECT_EQ(lastMaint(*w), (json{{"job", "helper"}, {"ok", false}, {"msg", ""}}));
}

// The removal script disables the units with ";" so the later steps run even if disabling fails.
// It deletes every user's rule through the glob. It removes the policy only when dpkg-query does
// not report it as belonging to a package, and reloads systemd last.
TEST_F(HelperPanelTest, RemoveRunsTheRemovalScript) {
    auto w = world();
    state(*w, enabled);
    w->alerts.answers = {0};
    w->admin.answers = {{true, false, "Done."}};
    w->send({{"cmd", "helperAct"}, {"what", "remove"}});
    EXPECT_EQ(w->admin.scripts.back(), removeHelperScript());
    EXPECT_EQ(removeHelperScript(),
              "/usr/bin/systemctl disable --now quenbrix-helper.socket quenbrix-helper.service; "
              "/bin/rm -f /etc/systemd/system/quenbrix-helper.socket "
              "/etc/systemd/system/quenbrix-helper.service "
              "/etc/polkit-1/rules.d/49-quenbrix-helper-*.rules && { /usr/bin/dpkg-query -S "
              "/usr/share/polkit-1/actions/org.quenbrix.helper.policy >/dev/null 2>&1 || "
              "/bin/rm -f /usr/share/polkit-1/actions/org.quenbrix.helper.policy; } && "
              "/usr/bin/systemctl daemon-reload");
}

// Approve shows no alert and runs only the enable script, without copying the units again.
TEST_F(HelperPanelTest, ApproveRunsOnlyTheEnablingScript) {
    auto w = world();
    state(*w, disabled);
    w->admin.answers = {{true, false, "Done."}};
    w->send({{"cmd", "helperAct"}, {"what", "approve"}});
    EXPECT_TRUE(w->alerts.shown.empty()) << "the administrator prompt is the confirmation";
    EXPECT_EQ(w->admin.scripts, std::vector<std::string>{enableHelperScript(installation)});
}

// runPrivileged asks the helper only when it is approved. An ok or failed answer from the helper
// is final, so a helper failure is not retried as an admin script. Only a helper that is not
// approved or is unavailable falls back to the admin script.
TEST(FallbackRule, AdministratorScriptOnlyWhenTheHelperIsUnavailable) {
    struct Case {
        bool approved;
        std::optional<HelperOutcome> helper;
        PrivilegedOutcome::Route route;
        bool ok;
        std::string message;
        size_t scripts;
    };
    const std::vector<Case> cases{
        {false, std::nullopt, PrivilegedOutcome::Route::admin, true, "Done.", 1},
        {true, HelperOutcome::ok("unloaded"), PrivilegedOutcome::Route::helper, true, "unloaded",
         0},
        {true, HelperOutcome::failed("the helper didn't answer in time"),
         PrivilegedOutcome::Route::helper, false, "the helper didn't answer in time", 0},
        {true, HelperOutcome::unavailable("couldn't reach the helper: x"),
         PrivilegedOutcome::Route::admin, true, "Done.", 1},
    };
    for (const auto& c : cases) {
        test::FakeHelper helper;
        test::FakeAdminShell admin;
        helper.isApproved = c.approved;
        if (c.helper) helper.answers.push_back(*c.helper);
        admin.answers.push_back({true, false, "Done."});
        // The operation name and arguments go to the helper, while the shell command goes to the
        // admin shell.
        const auto outcome = runPrivileged(helper, admin, "bootoutLabel", {"com.x.y", "system"},
                                           "/usr/bin/systemctl stop com.x.y");
        EXPECT_EQ(outcome.route, c.route) << c.message;
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(admin.scripts.size(), c.scripts);
        // One helper call when approved and none otherwise shows that an unapproved helper is
        // never contacted.
        EXPECT_EQ(helper.calls.size(), c.approved ? 1u : 0u);
    }
}

// The note starts with a blank line and depends only on whether the helper is approved.
TEST(PasswordNote, FollowsTheApproval) {
    test::FakeHelper helper;
    EXPECT_EQ(passwordNote(helper), "\n\nYour system will ask for your admin password.");
    helper.isApproved = true;
    EXPECT_EQ(passwordNote(helper),
              "\n\nThe approved Quenbrix helper does this — no password needed.");
}

}  // namespace
}  // namespace qb
