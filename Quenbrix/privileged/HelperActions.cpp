/*
 * Builds the page's privileged-helper panel as JSON and carries out the panel's four actions:
 * install, approve, ping and remove. Install from the system location and remove first ask in a
 * modal alert. Install, approve and remove run one administrator shell script as destructive
 * worker work, then post the panel under helperResult before a maintResult message. Ping runs as
 * ordinary background work. The scripts are assembled here as shell text, with the installation's
 * paths passed through shellQuote. registerHelperActions binds all of this to the page's helperAct
 * messages and its helper job.
 */
#include "privileged/HelperActions.h"

#include "privileged/HelperClient.h"
#include "shared/QBHelperProtocol.h"

namespace qb {
namespace {

using nlohmann::json;
namespace status = helper_status;

constexpr const char* kUnitFolder = "/etc/systemd/system/";
constexpr const char* kPolicyFolder = "/usr/share/polkit-1/actions/";
constexpr const char* kPolicyName = "org.quenbrix.helper.policy";
constexpr const char* kRulesFolder = "/etc/polkit-1/rules.d/";
constexpr const char* kRulePrefix = "49-quenbrix-helper-";

// One button for a row: its label plus the helper action name it stands for. The danger key is
// added only when set, so ordinary entries carry two keys.
json act(const char* label, const char* what, bool danger = false) {
    json entry{{"label", label}, {"helper", what}};
    if (danger) entry["danger"] = true;
    return entry;
}

// Three cases from the probed status. Enabled offers Test and Remove. Awaiting approval offers
// Approve and "Cancel install", which is the remove action too. Any other value, unknown codes
// included, shows "off" with only Install.
json statusRow(int current) {
    json row{{"name", "Helper status"}, {"detail", statusLabel(current)}};
    if (current == status::kEnabled) {
        row["badge"] = {{"text", "active"}, {"kind", "ok"}};
        row["acts"] = json::array({act("Test", "ping"), act("Remove…", "remove", true)});
    } else if (current == status::kRequiresApproval) {
        row["badge"] = {{"text", "needs approval"}, {"kind", "warn"}};
        row["acts"] =
            json::array({act("Approve…", "approve"), act("Cancel install", "remove", true)});
    } else {
        row["badge"] = {{"text", "off"}, {"kind", "muted"}};
        row["acts"] = json::array({act("Install…", "install")});
    }
    return row;
}

// Built only when the status is enabled. A reply is shown as given under a root badge. No reply
// means systemd called the helper active but it didn't answer.
json liveCheckRow(const std::optional<std::string>& reply) {
    if (reply) {
        return {{"name", "Live check"},
                {"detail", *reply},
                {"badge", {{"text", "root"}, {"kind", "ok"}}}};
    }
    return {{"name", "Live check"},
            {"detail",
             "systemd reports it as active, but it didn't answer. Remove and install it again."},
            {"badge", {{"text", "no reply"}, {"kind", "alert"}}}};
}

// Every maintResult carries job "helper". A false result with an empty message is what a cancelled
// alert or a dismissed password prompt posts, which keeps those quiet.
json maintAnswer(bool ok, const std::string& message) {
    return {{"job", "helper"}, {"ok", ok}, {"msg", message}};
}

void postMaint(PageBridge& bridge, bool ok, const std::string& message) {
    bridge.postResult("maintResult", maintAnswer(ok, message));
}

// Probes first, then builds the panel from that status; helperPanel pings the helper as well when
// it is enabled. All callers here reach this only from worker tasks.
json currentPanel(Services& services, const HelperInstallation& installation) {
    return helperPanel(probeHelperStatus(services.tools, installation), installation,
                       services.helper);
}

// The page's answers, in the order they are posted.
using Answers = std::vector<std::pair<std::string, json>>;

// Runs `work` (an administrator prompt, systemctl, the status probe) on a worker
// and posts its answers in order. Changing what is installed is destructive work:
// quitting waits for a prompt that has been answered.
void answerFromWorker(PageBridge& bridge, std::function<Answers(Services&)> work,
                      bool destructive) {
    // The task captures the Services reference and a poster rather than the bridge, so the handler
    // can return at once. Answers go out in vector order, and every caller here puts the panel
    // before the message.
    auto task = [&services = bridge.services(), post = bridge.poster(), work = std::move(work)] {
        for (auto& [callback, answer] : work(services)) post(callback, std::move(answer));
    };
    if (destructive) {
        bridge.services().queues.destructive(std::move(task));
    } else {
        bridge.services().queues.background(std::move(task));
    }
}

void install(PageBridge& bridge, const HelperInstallation& installation) {
    auto& services = bridge.services();
    // A copy outside the system location never prompts. A worker posts the current panel and a
    // failure naming the installed app's path.
    if (!installation.inSystemLocation()) {
        answerFromWorker(
            bridge,
            [installation](Services& s) {
                return Answers{
                    {"helperResult", currentPanel(s, installation)},
                    {"maintResult", maintAnswer(false, "Open the installed Quenbrix (" +
                                                           installation.installedApp +
                                                           ") first — the helper is only installed "
                                                           "from there.")}};
            },
            false);
        return;
    }
    // Returns the index of the pressed button, so 0 is Install. Any other answer, including the
    // Cancel that Return, Escape or closing gives in the GTK alerts, posts the quiet empty
    // failure.
    const int answer = services.alerts.ask(
        {AlertStyle::informational,
         "Install the Quenbrix helper?",
         "This installs a small background program that runs with system privileges so the "
         "privileged Maintenance actions stop asking for your password one at a time.\n\nIt can "
         "do exactly seven things — stop a startup service and move or delete its unit file, "
         "remove a DKMS kernel module, "
         "thin snapshots, run the system's maintenance jobs, and move an app or its leftovers to "
         "the Trash. It takes no commands beyond those. Your own files it handles only with your "
         "own rights; for the whole system it asks polkit, which lets you through without a "
         "password because you approve it now, and asks anyone else for an administrator "
         "password. It never sees or stores your password.\n\nInstalling asks for an "
         "administrator password once. You can remove the helper and your approval here at any "
         "time.",
         {"Install", "Cancel"}});
    if (answer != 0) {
        postMaint(bridge, false, "");
        return;
    }
    answerFromWorker(
        bridge,
        [installation](Services& s) {
            // Like any registration, what the script reports does not decide the
            // message: the state read afterwards does. Only a dismissed prompt is quiet.
            const auto script = s.admin.runAdminScript(installHelperScript(installation));
            // The status is read again even after a failed or dismissed script, so the panel shows
            // what is installed now.
            const int after = probeHelperStatus(s.tools, installation);
            Answers answers{{"helperResult", helperPanel(after, installation, s.helper)}};
            // Order matters. A dismissed prompt wins over any status. Then come enabled, then
            // awaiting approval (still ok, with a nudge to approve). Any other status is a failure
            // that quotes systemd's label.
            if (script.cancelled) {
                answers.emplace_back("maintResult", maintAnswer(false, ""));
            } else if (after == status::kEnabled) {
                answers.emplace_back("maintResult",
                                     maintAnswer(true, "Helper installed and active."));
            } else if (after == status::kRequiresApproval) {
                answers.emplace_back(
                    "maintResult",
                    maintAnswer(true,
                                "The helper is installed but not switched on yet — choose "
                                "“Approve…” to switch it on."));
            } else {
                answers.emplace_back("maintResult",
                                     maintAnswer(false,
                                                 "systemd didn't set up the helper — it "
                                                 "reports “" +
                                                     statusLabel(after) + "”."));
            }
            return answers;
        },
        true);
}

// An administrator script's outcome in words; a dismissed prompt is quiet.
json scriptAnswer(const AdminOutcome& script, const std::string& success,
                  const std::string& failure) {
    // The failure text is the caller's prefix plus the outcome's message, e.g. "Couldn't remove
    // the helper: " followed by pkexec's error text or "The command failed.".
    if (script.cancelled) return maintAnswer(false, "");
    if (script.ok) return maintAnswer(true, success);
    return maintAnswer(false, failure + script.message);
}

// Runs one administrator script on a worker, then answers with the panel as it is now.
void runHelperScript(PageBridge& bridge, const HelperInstallation& installation, std::string script,
                     std::string success, std::string failure) {
    answerFromWorker(
        bridge,
        [installation, script, success, failure](Services& s) {
            // Here the script's own outcome decides the message, while the panel still comes from
            // a fresh probe made after the script.
            const auto outcome = s.admin.runAdminScript(script);
            return Answers{{"helperResult", currentPanel(s, installation)},
                           {"maintResult", scriptAnswer(outcome, success, failure)}};
        },
        true);
}

// Approving is writing this user's polkit rule and switching the socket on,
// behind the administrator prompt.
void approve(PageBridge& bridge, const HelperInstallation& installation) {
    runHelperScript(bridge, installation, enableHelperScript(installation),
                    "Helper approved — its system jobs no longer ask you for a password.",
                    "Couldn't approve the helper: ");
}

void pingHelper(PageBridge& bridge, const HelperInstallation& installation) {
    // Holds the bridge weakly, so a pending ping doesn't keep it alive. If the bridge has gone
    // when the task runs, nothing is posted.
    bridge.services().queues.background([weak = bridge.weak_from_this(), installation] {
        const auto strong = weak.lock();
        if (!strong) return;
        auto& services = strong->services();
        const auto reply = services.helper.ping();
        // When the status is enabled, the panel's live-check row pings again, so one Test asks the
        // helper twice.
        auto panel = currentPanel(services, installation);
        strong->onMain([reply, panel = std::move(panel)](PageBridge& b) {
            b.postResult("helperResult", panel);
            if (reply) {
                postMaint(b, true, "Helper answered — " + *reply);
            } else {
                postMaint(b, false, "The helper didn't answer.");
            }
        });
    });
}

void remove(PageBridge& bridge, const HelperInstallation& installation) {
    auto& services = bridge.services();
    const int answer = services.alerts.ask(
        {AlertStyle::warning,
         "Remove the Quenbrix helper?",
         "The background program is unregistered and stops running. Nothing stops working: every "
         "privileged action goes back to asking for your admin password each time, exactly as it "
         "did before the helper existed.\n\nYou can install it again whenever you like.",
         {"Remove", "Cancel"}});
    // Only index 0, Remove, goes on. removeHelperScript takes no installation because it works on
    // fixed system paths alone.
    if (answer != 0) {
        postMaint(bridge, false, "");
        return;
    }
    runHelperScript(bridge, installation, removeHelperScript(),
                    "Removed the helper — privileged actions go back to asking for your password "
                    "each time.",
                    "Couldn't remove the helper: ");
}

}  // namespace

// The helper section is always there. The "Not the installed copy" section is added only outside
// the system location. A live ping happens only when enabled, and it adds its row under the status
// row.
json helperPanel(int current, const HelperInstallation& installation, HelperConnection& helper) {
    const bool enabled = current == status::kEnabled;
    json items = json::array({statusRow(current)});
    if (enabled) items.push_back(liveCheckRow(helper.ping()));
    json sections = json::array();
    sections.push_back(
        {{"title", "Privileged helper"},
         {"hint",
          enabled ? "Approved. Stopping a system service, removing a system unit file or a DKMS "
                    "kernel module, thinning snapshots, deep maintenance and uninstalling an app "
                    "installed for all users "
                    "now run without a password each time — for you, not for other users. "
                    "Everything still confirms first, and everything still goes to the Trash."
                  : "One approval replaces the separate password prompt each privileged action "
                    "asks for today. It is a small background program that only does seven "
                    "specific jobs and can do nothing else — it takes no commands, only those "
                    "seven. Nothing here ever stores your password."},
         {"items", items}});
    if (!installation.inSystemLocation()) {
        sections.push_back(
            {{"title", "Not the installed copy"},
             {"hint", "The helper is only installed for the copy of Quenbrix installed at " +
                          installation.installedApp + ". This copy is running from " +
                          installation.appProgram +
                          " — open the installed copy before installing the helper."},
             {"items", json::array()},
             {"empty", "Install is unavailable from this location."}});
    }
    return {{"title", "Privileged helper"},
            {"sub", statusLabel(current)},
            {"icon", "shield"},
            {"sections", sections},
            {"meta",
             json::array({"Approve or remove it any time here. Approving writes a polkit rule "
                          "that lets only you run its system jobs without a password; “Remove…” "
                          "deletes that rule along with the helper.",
                          "Without the helper nothing stops working — every action falls back to "
                          "asking for your admin password, exactly as before.",
                          "The deep clean keeps its own password prompt on purpose: it deletes "
                          "thousands of arbitrary paths, which is not something a narrow helper "
                          "should ever be able to do."})}};
}

// Installs both unit files and the policy file as root-owned 0644 under their fixed folders,
// reloads systemd, then runs the enable script. The steps are joined by &&, so the first failing
// step stops the rest and decides the script's exit status.
std::string installHelperScript(const HelperInstallation& installation) {
    const auto unit = [&](const char* name) {
        return shellQuote(installation.unitsFolder + "/" + name);
    };
    return std::string("/usr/bin/install -o root -g root -m 0644 ") + unit(protocol::kSocketUnit) +
           " " + unit(protocol::kServiceUnit) + " " + kUnitFolder +
           " && /usr/bin/install -o root -g root -m 0644 " + shellQuote(installation.policyFile) +
           " " + kPolicyFolder + kPolicyName + " && " + kSystemctl + " daemon-reload && " +
           enableHelperScript(installation);
}

std::string enableHelperScript(const HelperInstallation& installation) {
    // Written beside its final name and renamed over it, so polkit never reads half a rule.
    const auto rule = approvalRulePath(installation.userId);
    // With umask 022 the new rule file is readable by everyone and writable only by its owner. The
    // rule path goes unquoted because it is built from fixed folders and a numeric uid.
    return "umask 022 && /usr/bin/printf '%s' " + shellQuote(approvalRule(installation.userName)) +
           " > " + rule + ".new && /bin/mv -f " + rule + ".new " + rule + " && " + kSystemctl +
           " enable --now " + protocol::kSocketUnit;
}

std::string removeHelperScript() {
    // An action file that an installed package owns stays: it is the package's
    // to remove, and an approval given later still needs it.
    const std::string policy = std::string(kPolicyFolder) + kPolicyName;
    // The ';' after disable lets removal go on when the units are already stopped or absent. The
    // glob deletes every user's approval rule, not only this user's. dpkg-query -S succeeds when a
    // package owns the policy file, and that skips its rm.
    return std::string(kSystemctl) + " disable --now " + protocol::kSocketUnit + " " +
           protocol::kServiceUnit + "; /bin/rm -f " + kUnitFolder + protocol::kSocketUnit + " " +
           kUnitFolder + protocol::kServiceUnit + " " + kRulesFolder + kRulePrefix +
           "*.rules && { /usr/bin/dpkg-query -S " + policy + " >/dev/null 2>&1 || /bin/rm -f " +
           policy + "; } && " + kSystemctl + " daemon-reload";
}

std::string approvalRule(const std::string& userName) {
    // The name travels as a JSON string, which is a JavaScript string literal.
    const auto name = json(userName).dump(-1, ' ', true, json::error_handler_t::replace);
    return std::string(
               "// Written by Quenbrix when this user approved its helper; removing the helper\n"
               "// deletes it. Only from an active local session, never from afar.\n"
               "polkit.addRule(function (action, subject) {\n"
               "    if (action.id === \"org.quenbrix.helper.manage-system\" &&\n"
               "        subject.user === ") +
           name +
           " && subject.local && subject.active) {\n"
           "        return polkit.Result.YES;\n"
           "    }\n"
           "});\n";
}

// One rule file per user id: uid 1000 gives /etc/polkit-1/rules.d/49-quenbrix-helper-1000.rules,
// which the remove script's glob matches.
std::string approvalRulePath(uid_t uid) {
    return std::string(kRulesFolder) + kRulePrefix + std::to_string(uid) + ".rules";
}

void helperPanelJob(PageBridge& bridge, const HelperInstallation& installation) {
    bridge.answerInBackground("helperResult", [weak = bridge.weak_from_this(), installation] {
        const auto strong = weak.lock();
        // Without the bridge there are no services to probe, so the task reports failure by
        // throwing rather than by returning a panel.
        if (!strong) throw std::runtime_error("the bridge has gone");
        return currentPanel(strong->services(), installation);
    });
}

void helperPanelJob(PageBridge& bridge) {
    helperPanelJob(bridge, currentHelperInstallation(bridge.services().resources));
}

void registerHelperActions(PageBridge& bridge, HelperInstallation installation) {
    // The installation is captured once here, so every later action and job uses the same paths.
    // Any unrecognised action gets a failure message instead of being ignored.
    bridge.handle("helperAct", [installation](PageBridge& b, const Payload& payload) {
        const auto what = payload.string("what");
        if (what == "install") {
            install(b, installation);
        } else if (what == "approve") {
            approve(b, installation);
        } else if (what == "ping") {
            pingHelper(b, installation);
        } else if (what == "remove") {
            remove(b, installation);
        } else {
            postMaint(b, false, "That action isn't available.");
        }
    });
    bridge.handleJob("helper", [installation](PageBridge& b, const Payload&) {
        helperPanelJob(b, installation);
    });
}

void registerHelperActions(PageBridge& bridge) {
    registerHelperActions(bridge, currentHelperInstallation(bridge.services().resources));
}

}  // namespace qb
