/*
 * Backs the startup-items panel: it scans the startup folders into a JSON panel and handles the
 * page's requests to disable or delete one item. A request is checked against the scanned folders,
 * then a background rescan finds the item again; the confirmation dialog shows on the main thread
 * and the change runs on the destructive queue. The change runs the user's systemctl steps, the
 * user's own file step, the root part and the follow-up reloads, in that order. Each change ends
 * with a fresh scan, and the success or failure reported comes from that scan rather than from
 * what the tools returned.
 */
#include "panels/startup/StartupActions.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>

#include "panels/startup/StartupChange.h"
#include "platform/Files.h"
#include "privileged/HelperClient.h"

namespace qb {
namespace {

using nlohmann::json;
using namespace startup;
using namespace std::chrono_literals;

constexpr const char* kJob = "startupitems";
constexpr const char* kUnsafe = "Couldn't verify that item safely — nothing changed.";
constexpr const char* kGone = "That startup item is no longer present — refreshed the list.";
constexpr const char* kSystemOwn = "The system's own startup items can't be changed from here.";

// Every outcome reaches the page as "maintResult" tagged with this job; an empty message with ok
// false is how a cancelled change is reported.
json maint(bool ok, const std::string& message) {
    return {{"job", kJob}, {"ok", ok}, {"msg", message}};
}

// Used only in the dialog text, so an item with no package still reads naturally.
std::string owningApp(const Item& item) {
    return item.package.empty() ? std::string("its owning app") : item.package;
}

// The page sends this back with its Disable or Delete request, and readStartupRequest reads
// "label", "path" and "scope" from it. Scope and app are only echoed here; the action itself takes
// them from a fresh scan.
json payloadOf(const Item& item) {
    return {{"label", item.label},
            {"path", item.path},
            {"scope", std::string(scopeInfo(item.scope).wireName)},
            {"name", item.label},
            {"app", item.package}};
}

std::string whatItRuns(const Item& item) {
    if (!item.program.empty()) return item.program;
    return item.kind == Kind::unit ? "starts another unit" : "runs a script";
}

// The badge starts as the scope's own warning badge. An unreadable item replaces it with a muted
// "not readable" and hides what it runs; a readable disabled item gets a muted "disabled". Buttons
// come only from allowedActions, and "acts" is left out when neither action is allowed.
json thirdPartyRow(const Item& item) {
    const auto& scope = scopeInfo(item.scope);
    std::string detail = std::string(scope.description) + " · ";
    json badge{{"text", std::string(scope.badge)}, {"kind", "warn"}};
    if (item.state == State::unreadable) {
        detail += "not readable";
        badge = {{"text", "not readable"}, {"kind", "muted"}};
    } else {
        detail += whatItRuns(item);
        if (item.state == State::disabled) badge = {{"text", "disabled"}, {"kind", "muted"}};
    }
    if (!item.package.empty()) detail += " · from " + item.package;
    json row{{"name", item.label}, {"detail", detail}, {"badge", badge}};
    json acts = json::array();
    const auto allowed = allowedActions(item);
    if (allowed.count(Action::disable)) {
        acts.push_back({{"label", "Disable…"}, {"danger", true}, {"disable", payloadOf(item)}});
    }
    if (allowed.count(Action::remove)) {
        acts.push_back({{"label", "Delete…"},
                        {"danger", true},
                        {"pill", "no undo"},
                        {"delete", payloadOf(item)}});
    }
    if (!acts.empty()) row["acts"] = acts;
    return row;
}

// A dead item gets only Delete, since nothing is running to stop, and its payload carries no app.
json deadRow(const Item& item) {
    json payload = payloadOf(item);
    payload["app"] = "";
    return {{"name", item.label},
            {"detail", std::string(scopeInfo(item.scope).description) + " · " + item.why},
            {"badge", {{"text", "dead"}, {"kind", "warn"}}},
            {"acts", json::array({{{"label", "Delete…"},
                                   {"danger", true},
                                   {"pill", "no undo"},
                                   {"delete", payload}}})}};
}

// A system item's row has no "acts", so the page offers no button for it.
json systemRow(const Item& item) {
    std::string detail(scopeInfo(item.scope).description);
    if (!item.program.empty()) detail += " · " + item.program;
    if (item.state == State::disabled) detail += " · switched off";
    detail += " · from " + item.package;
    return {{"name", item.label},
            {"detail", detail},
            {"badge", {{"text", "system"}, {"kind", "muted"}}}};
}

// Every scalar of a request must be safe inside single quotes even before
// shellQuote; "@" and ":" are part of template and instance unit names.
bool isSafeLabel(const std::string& label) {
    static const std::regex pattern("^[A-Za-z0-9_][A-Za-z0-9@:._+-]*$");
    return label.size() <= 255 && std::regex_match(label, pattern);
}

// Checked by hand: std::regex recurses once per character, so a long path
// from the page would overflow the stack.
bool isSafePath(const std::string& path) {
    // A space is allowed here but not in labels. Inner "/../" and "/./" segments are refused so
    // the path can't climb out of the folder that readStartupRequest checks.
    static constexpr std::string_view kAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/@:._+ -";
    return !path.empty() && path.find_first_not_of(kAllowed) == std::string::npos &&
           path.find("/../") == std::string::npos && path.find("/./") == std::string::npos;
}

// Only spaces and tabs are trimmed. Example: "  foo.service\t" becomes "foo.service", and an
// all-blank string becomes "", which the safety checks then reject.
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Built before the change is queued, so the success text shown afterwards matches the dialog the
// user accepted.
struct Confirmation {
    AlertRequest alert;
    std::string confirmed;  // the success message
};

// Picks one of three dialogs: permanent delete; disable in place, where the package's file stays;
// or disable by moving the file to the Trash. A system daemon runs at boot and every other scope
// at login. The password note is added only when the plan needs root.
Confirmation confirmationFor(const Item& item, Action action, HelperConnection& helper,
                             bool needsRoot) {
    const auto& label = item.label;
    const auto app = owningApp(item);
    const std::string when = item.scope == Scope::sysDaemon ? "boot" : "login";
    const std::string note = needsRoot ? passwordNote(helper) : "";
    if (action == Action::remove) {
        return {{AlertStyle::critical,
                 "Permanently delete the “" + label + "” startup item?",
                 "This stops " + label +
                     " now (systemctl stop) and PERMANENTLY DELETES its unit or .desktop file at " +
                     item.path +
                     ". It does not go to the Trash and this cannot be undone.\n\nAny background "
                     "feature of " +
                     app +
                     " that relied on it stops working at once and stays stopped until you "
                     "reinstall or repair " +
                     app + " — there is no file left to put back. This does NOT uninstall " + app +
                     " itself.\n\nIf you'd rather keep a way back, use Disable instead: it does "
                     "the same stop but "
                     "moves the file to the Trash." +
                     note,
                 {"Delete Permanently", "Cancel"}},
                "Deleted " + label + ". Reinstall or repair " + app +
                    " if you need that feature back."};
    }
    if (disablesInPlace(item)) {
        return {
            {AlertStyle::warning,
             "Disable the “" + label + "” startup item?",
             "This stops " + label +
                 " now (systemctl stop) and switches it off so it won't start at the next " + when +
                 ". Its file stays where the " + item.package +
                 " package put it, so it can be switched on again later. This does NOT uninstall " +
                 app + "." + note,
             {"Disable", "Cancel"}},
            "Disabled " + label + " — its file stays where " + item.package + " put it."};
    }
    return {{AlertStyle::warning,
             "Disable the “" + label + "” startup item?",
             "This stops " + label +
                 " now (systemctl stop) and moves its unit or .desktop file to the Trash so it "
                 "won't start at the next " +
                 when + ". Any background feature of " + app +
                 " that relied on it stops until you put the file back or reinstall " + app +
                 ". This does NOT uninstall " + app + "." + note,
             {"Disable", "Cancel"}},
            "Disabled " + label + " — its file is in the Trash. Put it back to restore it."};
}

// Each systemctl call the app runs itself is limited to 30 seconds, so a hung call can't hold the
// destructive queue for ever.
ToolOptions systemctlLimit() {
    ToolOptions options;
    options.timeLimit = 30s;
    return options;
}

// The file step the app does with the user's own rights. "" on success.
std::string doFileStep(Services& services, const Roots& roots, const Item& item, FileStep step) {
    // Returns the first error as text for perform. An unlink of a file that is already gone counts
    // as success, because the rescan will show it missing.
    switch (step) {
        case FileStep::none:
            return {};
        case FileStep::trash: {
            const auto moved = services.trash.moveToTrash(item.path);
            return moved.ok ? std::string() : "Couldn't move the file to the Trash: " + moved.error;
        }
        case FileStep::unlink:
            // errno is read straight after the failing unlink, before any other call can change
            // it.
            if (::unlink(item.path.c_str()) != 0 && errno != ENOENT) {
                return std::string("Couldn't delete the file: ") + std::strerror(errno);
            }
            return {};
        case FileStep::hiddenCopy: {
            const auto problem = writeHiddenOverride(item, roots);
            return problem.empty() ? std::string() : "Couldn't disable it: " + problem;
        }
    }
    return {};
}

// Whether the change shows in a fresh scan.
bool took(const std::vector<Item>& after, const Item& before, Action action) {
    const Item* still = findItem(after, before.label, before.path);
    if (!still) return true;
    if (action == Action::disable && disablesInPlace(before))
        return still->state == State::disabled;
    return false;
}

void perform(PageBridge& bridge, const Roots& roots, const Item& item, Action action,
             const Confirmation& confirmation) {
    auto& services = bridge.services();
    const auto post = bridge.poster();
    // The first plan is made without a Trash destination. When root has to move a file to the
    // Trash, a name is reserved first and the plan is rebuilt with it, so the script moves into
    // that exact name.
    auto plan = planChange(item, action, "", ::getuid());
    std::optional<std::string> reserved;
    if (plan.needsRoot && action == Action::disable && !disablesInPlace(item)) {
        // If no name can be reserved, nothing has run yet. The list is refreshed and the change is
        // refused.
        reserved = reserveTrashName(services.dataHome, item.path, services.clock.now());
        if (!reserved) {
            post("startupResult", startupPanel(scanStartupItems(roots, services.tools)));
            post("maintResult",
                 maint(false, "Couldn't disable it: the Trash can't take the file."));
            return;
        }
        plan = planChange(item, action, *reserved, ::getuid());
    }
    // What these report changes nothing: the state read afterwards is what the page shows.
    for (const auto& args : plan.userCommands)
        (void)services.tools.runTool(kSystemctl, args, systemctlLimit());

    // The file step runs whether or not the user commands succeeded. Its error can later be
    // replaced by the root part's error.
    std::string error = doFileStep(services, roots, item, plan.fileStep);
    if (plan.needsRoot) {
        // The reserved name is released whether or not the root part succeeded. releaseTrashName
        // keeps it only if the file actually arrived there.
        const auto outcome = runRootPart(services.helper, services.admin, plan);
        // The daemon trashes under its own name; a reserved name whose file
        // never arrived is given back either way.
        if (reserved) releaseTrashName(services.dataHome, *reserved);
        // A cancelled password prompt reports an empty message and skips both the rescan and the
        // follow-up commands.
        if (outcome.cancelled) {
            post("maintResult", maint(false, ""));
            return;
        }
        if (!outcome.ok) {
            const auto verb =
                action == Action::remove ? "Couldn't delete it: " : "Couldn't disable it: ";
            error =
                verb + (outcome.message.empty() ? std::string("unknown error") : outcome.message);
        }
    }
    // A daemon-reload after a failed step is skipped, so the manager isn't reloaded over a
    // half-done change.
    if (error.empty()) {
        for (const auto& args : plan.afterCommands)
            (void)services.tools.runTool(kSystemctl, args, systemctlLimit());
    }

    // The panel always follows the rescan. The message then reports the first error, or a change
    // that didn't show in the rescan, or the confirmed success text.
    const auto after = scanStartupItems(roots, services.tools);
    post("startupResult", startupPanel(after));
    if (!error.empty()) {
        post("maintResult", maint(false, error));
    } else if (!took(after, item, action)) {
        post("maintResult",
             maint(false, item.label + " is still present — nothing was " +
                              (action == Action::remove ? "deleted." : "disabled.")));
    } else {
        post("maintResult", maint(true, confirmation.confirmed));
    }
}

void confirmAndPerform(PageBridge& bridge, const Roots& roots, const Item& item, Action action) {
    auto& services = bridge.services();
    // This plan is used only to learn whether root is needed for the password note. perform builds
    // the real plan later.
    const bool needsRoot = planChange(item, action, "", ::getuid()).needsRoot;
    const auto confirmation = confirmationFor(item, action, services.helper, needsRoot);
    // ask returns the index of the button pressed, and 0 is the first, confirming button. Any
    // other value, Cancel included, reports a cancelled change.
    if (services.alerts.ask(confirmation.alert) != 0) {
        bridge.postResult("maintResult", maint(false, ""));
        return;
    }
    // The work holds only a weak reference to the bridge, so a closed page drops the queued change
    // instead of running it on a destroyed bridge. Item and confirmation are copied into the task.
    services.queues.destructive(
        [weak = bridge.weak_from_this(), roots, item, action, confirmation] {
            if (const auto strong = weak.lock())
                perform(*strong, roots, item, action, confirmation);
        });
}

void startChange(PageBridge& bridge, const Roots& roots, const Payload& payload, Action action) {
    // A malformed or unsafe request is refused before any scan or tool runs.
    const auto request = readStartupRequest(payload, roots);
    if (!request) {
        bridge.postResult("maintResult", maint(false, kUnsafe));
        return;
    }
    // The fresh scan runs tools, so it leaves the main thread; only the
    // confirmation comes back to it.
    bridge.services().queues.background(
        [weak = bridge.weak_from_this(), roots, request = *request, action] {
            const auto strong = weak.lock();
            if (!strong) return;
            auto items = scanStartupItems(roots, strong->services().tools);
            // The item is found again by label and path in the fresh scan, so the checks below use
            // its current state, not what the page showed.
            const Item* found = findItem(items, request.label, request.path);
            const auto post = strong->poster();
            if (!found) {
                post("startupResult", startupPanel(items));
                post("maintResult", maint(false, kGone));
                return;
            }
            // Checked before allowedActions, so system items always get their own message.
            if (found->systemOwn) {
                post("maintResult", maint(false, kSystemOwn));
                return;
            }
            if (!allowedActions(*found).count(action)) {
                post("startupResult", startupPanel(items));
                post("maintResult", maint(false, kUnsafe));
                return;
            }
            // Only the dialog goes back to the main thread, with a copy of the found item, since
            // items is local to this task.
            strong->onMain([roots, item = *found, action](PageBridge& b) {
                confirmAndPerform(b, roots, item, action);
            });
        });
}

}  // namespace

json startupPanel(const std::vector<Item>& items) {
    json thirdParty = json::array();
    json dead = json::array();
    json system = json::array();
    // systemOwn is tested first, so a system item that is dead still appears under the system's
    // own items.
    for (const auto& item : items) {
        if (item.systemOwn)
            system.push_back(systemRow(item));
        else if (item.state == State::dead)
            dead.push_back(deadRow(item));
        else
            thirdParty.push_back(thirdPartyRow(item));
    }
    // The third-party section is always present and shows its "empty" text when it has no rows.
    // The dead and system sections appear only when they have rows.
    json sections = json::array();
    sections.push_back(
        {{"title", "Third-party autostart entries & services"},
         {"count", thirdParty.size()},
         {"hint",
          "These launch automatically. Disable stops it now (systemctl stop) and moves its unit or "
          ".desktop file "
          "to the Trash so it won't return at the next login/boot — reversible from the Trash. "
          "Delete does the "
          "same stop but removes the file outright: permanent, no way back. One that belongs to a "
          "package can "
          "only be disabled: it is switched off and its file stays where the package put it. A "
          "system-level one "
          "needs your admin password either way. Neither uninstalls the owning app."},
         {"items", thirdParty},
         {"empty", "No third-party autostart entries or services installed."}});
    if (!dead.empty()) {
        sections.push_back({{"title", "Dead startup entries"},
                            {"count", dead.size()},
                            {"hint",
                             "These point at something that isn't there any more — usually an app "
                             "removed without cleaning up "
                             "after itself — or can't be read as a unit or .desktop file. They "
                             "start nothing, so removing them is "
                             "safe housekeeping. There's no Disable here because there's nothing "
                             "running to stop."},
                            {"items", dead}});
    }
    if (!system.empty()) {
        sections.push_back({{"title", "The system's own startup items"},
                            {"count", system.size()},
                            {"hint", "Installed by your distribution — read-only."},
                            {"items", system}});
    }
    // The subtitle counts third-party and system items only; dead entries appear only in their own
    // section's count.
    return {{"title", "Startup items"},
            {"sub", std::to_string(thirdParty.size()) + " third-party · " +
                        std::to_string(system.size()) + " the system's own"},
            {"icon", "startup"},
            {"sections", sections},
            {"meta",
             json::array(
                 {"Read-only audit — nothing was changed until you press Disable or Delete.",
                  "Scanned: ~/.config/autostart, ~/.config/systemd/user, /etc/xdg/autostart, "
                  "/etc/systemd/user, /etc/systemd/system (with the units enabled in its .wants "
                  "folders).",
                  "Units shipped under /usr/lib/systemd show up here only through the links that "
                  "enable "
                  "them; your desktop's own session settings may start a few more programs."})}};
}

// The scope has to be a known name, but its value is not used further. The path's last component
// must equal the label. Example: label "foo.service", path
// "/etc/systemd/system/multi-user.target.wants/foo.service" passes because the folder ends in
// ".wants" and its parent is a scanned unit folder.
std::optional<StartupRequest> readStartupRequest(const Payload& payload, const Roots& roots) {
    StartupRequest request{trimmed(payload.string("label")), trimmed(payload.string("path"))};
    if (!scopeNamed(payload.string("scope"))) return std::nullopt;
    if (!isSafeLabel(request.label) || !isSafePath(request.path)) return std::nullopt;
    if (lastComponent(request.path) != request.label) return std::nullopt;
    const auto folder = parentOf(request.path);
    for (const auto& scanned : scannedFolders(roots)) {
        // The size test keeps the compare inside the string and rules out a folder named just
        // ".wants". A ".wants" folder counts only under a unit folder, never under an autostart
        // folder.
        const bool wants = folder.size() > 6 &&
                           folder.compare(folder.size() - 6, 6, ".wants") == 0 &&
                           parentOf(folder) == scanned.path && scanned.kind == Kind::unit;
        if (folder == scanned.path || wants) return request;
    }
    return std::nullopt;
}

void registerStartupActions(PageBridge& bridge, Roots roots) {
    // The scan runs off the main thread. If the bridge is gone it throws instead of returning a
    // panel.
    bridge.handleJob(kJob, [roots](PageBridge& b, const Payload&) {
        b.answerInBackground("startupResult", [weak = b.weak_from_this(), roots] {
            const auto strong = weak.lock();
            if (!strong) throw std::runtime_error("the bridge has gone");
            return startupPanel(scanStartupItems(roots, strong->services().tools));
        });
    });
    bridge.handle("disableStartup", [roots](PageBridge& b, const Payload& payload) {
        startChange(b, roots, payload, Action::disable);
    });
    bridge.handle("deleteStartup", [roots](PageBridge& b, const Payload& payload) {
        startChange(b, roots, payload, Action::remove);
    });
}

void registerStartupActions(PageBridge& bridge) {
    // The running system: the user's home for per-user folders and "/etc" for system folders.
    registerStartupActions(bridge, Roots{bridge.services().home, "/etc"});
}

}  // namespace qb
