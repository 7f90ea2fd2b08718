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

json act(const char* label, const char* what, bool danger = false) {
    json entry{{"label", label}, {"helper", what}};
    if (danger) entry["danger"] = true;
    return entry;
}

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

void postMaint(TidyBridge& bridge, bool ok, const std::string& message) {
    bridge.postResult("maintResult", {{"job", "helper"}, {"ok", ok}, {"msg", message}});
}

json currentPanel(TidyBridge& bridge, const HelperInstallation& installation) {
    auto& services = bridge.services();
    return helperPanel(probeHelperStatus(services.tools, installation), installation,
                       services.helper);
}

void install(TidyBridge& bridge, const HelperInstallation& installation) {
    auto& services = bridge.services();
    if (!installation.inSystemLocation()) {
        bridge.postResult("helperResult", currentPanel(bridge, installation));
        postMaint(bridge, false,
                  "Open the installed Quenbrix (" + installation.installedApp +
                      ") first — the helper is only installed from there.");
        return;
    }
    const int answer = services.alerts.ask(
        {AlertStyle::informational,
         "Install the Quenbrix helper?",
         "This installs a small background program that runs with system privileges so the "
         "privileged Maintenance actions stop asking for your password one at a time.\n\nIt can "
         "do exactly seven things — stop a startup service and move or delete its unit file, "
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
    // Like any registration, what the script reports does not decide the
    // message: the state read afterwards does. Only a dismissed prompt is quiet.
    const auto script = services.admin.runAdminScript(installHelperScript(installation));
    const int after = probeHelperStatus(services.tools, installation);
    bridge.postResult("helperResult", helperPanel(after, installation, services.helper));
    if (script.cancelled) {
        postMaint(bridge, false, "");
    } else if (after == status::kEnabled) {
        postMaint(bridge, true, "Helper installed and active.");
    } else if (after == status::kRequiresApproval) {
        postMaint(bridge, true,
                  "The helper is installed but not switched on yet — choose “Approve…” to switch "
                  "it on.");
    } else {
        postMaint(bridge, false,
                  "systemd didn't set up the helper — it reports “" + statusLabel(after) + "”.");
    }
}

// Approving is writing this user's polkit rule and switching the socket on,
// behind the administrator prompt.
void approve(TidyBridge& bridge, const HelperInstallation& installation) {
    const auto script = bridge.services().admin.runAdminScript(enableHelperScript(installation));
    bridge.postResult("helperResult", currentPanel(bridge, installation));
    if (script.cancelled) {
        postMaint(bridge, false, "");
    } else if (script.ok) {
        postMaint(bridge, true,
                  "Helper approved — its system jobs no longer ask you for a password.");
    } else {
        postMaint(bridge, false, "Couldn't approve the helper: " + script.message);
    }
}

void pingHelper(TidyBridge& bridge, const HelperInstallation& installation) {
    bridge.services().queues.background([weak = bridge.weak_from_this(), installation] {
        const auto strong = weak.lock();
        if (!strong) return;
        auto& services = strong->services();
        const auto reply = services.helper.ping();
        auto panel = currentPanel(*strong, installation);
        strong->onMain([reply, panel = std::move(panel)](TidyBridge& b) {
            b.postResult("helperResult", panel);
            if (reply) {
                postMaint(b, true, "Helper answered — " + *reply);
            } else {
                postMaint(b, false, "The helper didn't answer.");
            }
        });
    });
}

void remove(TidyBridge& bridge, const HelperInstallation& installation) {
    auto& services = bridge.services();
    const int answer = services.alerts.ask(
        {AlertStyle::warning,
         "Remove the Quenbrix helper?",
         "The background program is unregistered and stops running. Nothing stops working: every "
         "privileged action goes back to asking for your admin password each time, exactly as it "
         "did before the helper existed.\n\nYou can install it again whenever you like.",
         {"Remove", "Cancel"}});
    if (answer != 0) {
        postMaint(bridge, false, "");
        return;
    }
    const auto script = services.admin.runAdminScript(removeHelperScript());
    bridge.postResult("helperResult", currentPanel(bridge, installation));
    if (script.ok) {
        postMaint(bridge, true,
                  "Removed the helper — privileged actions go back to asking for your password "
                  "each time.");
    } else if (script.cancelled) {
        postMaint(bridge, false, "");
    } else {
        postMaint(bridge, false, "Couldn't remove the helper: " + script.message);
    }
}

}  // namespace

json helperPanel(int current, const HelperInstallation& installation, HelperConnection& helper) {
    const bool enabled = current == status::kEnabled;
    json items = json::array({statusRow(current)});
    if (enabled) items.push_back(liveCheckRow(helper.ping()));
    json sections = json::array();
    sections.push_back(
        {{"title", "Privileged helper"},
         {"hint",
          enabled ? "Approved. Stopping a system service, removing a system unit file, thinning "
                    "snapshots, deep maintenance and uninstalling an app installed for all users "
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
    return "umask 022 && /usr/bin/printf '%s' " + shellQuote(approvalRule(installation.userName)) +
           " > " + rule + ".new && /bin/mv -f " + rule + ".new " + rule + " && " + kSystemctl +
           " enable --now " + protocol::kSocketUnit;
}

std::string removeHelperScript() {
    // An action file that an installed package owns stays: it is the package's
    // to remove, and an approval given later still needs it.
    const std::string policy = std::string(kPolicyFolder) + kPolicyName;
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

std::string approvalRulePath(uid_t uid) {
    return std::string(kRulesFolder) + kRulePrefix + std::to_string(uid) + ".rules";
}

void helperPanelJob(TidyBridge& bridge, const HelperInstallation& installation) {
    bridge.answerInBackground("helperResult", [weak = bridge.weak_from_this(), installation] {
        const auto strong = weak.lock();
        if (!strong) throw std::runtime_error("the bridge has gone");
        return currentPanel(*strong, installation);
    });
}

void helperPanelJob(TidyBridge& bridge) {
    helperPanelJob(bridge, currentHelperInstallation(bridge.services().resources));
}

void registerHelperActions(TidyBridge& bridge, HelperInstallation installation) {
    bridge.handle("helperAct", [installation](TidyBridge& b, const Payload& payload) {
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
    bridge.handleJob("helper", [installation](TidyBridge& b, const Payload&) {
        helperPanelJob(b, installation);
    });
}

void registerHelperActions(TidyBridge& bridge) {
    registerHelperActions(bridge, currentHelperInstallation(bridge.services().resources));
}

}  // namespace qb
