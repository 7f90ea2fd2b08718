/*
 * Registers one handler per maintenance job on the page bridge. All handlers share one immutable
 * MaintenanceState through a shared_ptr, so background tasks keep it alive after registration
 * returns. Quick fixes go straight to a background task. Emptying the Trash, deep maintenance and
 * emptying the delete-me folder first ask through an alert, and post a cancelled answer unless the
 * first button was chosen. Every job answers "maintResult" with job, ok and msg fields; jobs that
 * remove data also add "free", taken from freeSpace of the home folder once the job has finished.
 */
#include "maintenance/MaintenanceActions.h"

#include <unistd.h>

#include <memory>
#include <optional>

#include "manifest/DeleteManifest.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "platform/Volume.h"
#include "shell/Preferences.h"
#include "tidy/DeepClean.h"
#include "tidy/Files.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

using nlohmann::json;

// Fixed at registration and held as const, so the handlers, including those running off the main
// thread, only read it.
struct MaintenanceState {
    MaintenanceEnvironment env;
    TidyRoots roots;
};
using StatePtr = std::shared_ptr<const MaintenanceState>;

// The reply shape shared by every job; the outcome's message goes into "msg" unchanged.
json answer(const std::string& job, const JobOutcome& outcome) {
    return {{"job", job}, {"ok", outcome.ok}, {"msg", outcome.message}};
}

// Called inside the background task after the job, so "free" reflects the space left once the
// removal is done.
json answerWithFree(const std::string& job, const JobOutcome& outcome, const std::string& home) {
    auto reply = answer(job, outcome);
    reply["free"] = freeSpace(home);
    return reply;
}

// A declined confirmation is not ok but has an empty message, which sets it apart from a failure
// that carries text.
json cancelled(const std::string& job) {
    return {{"job", job}, {"ok", false}, {"msg", ""}};
}

// Quick fixes confirm nothing: they run their tools off the main thread and answer.
void quickFix(PageBridge& bridge, const std::string& job, const StatePtr& state,
              JobOutcome (*fix)(const MaintenanceState&, Services&)) {
    auto& services = bridge.services();
    // job, state and fix are copied into the task, but services is captured by reference, so the
    // bridge's services must outlive every background task.
    bridge.answerInBackground(
        "maintResult", [job, state, fix, &services] { return answer(job, fix(*state, services)); });
}

void emptyTrash(PageBridge& bridge, const StatePtr& state) {
    auto& services = bridge.services();
    const int choice = services.alerts.ask(
        {AlertStyle::warning,
         "Empty the Trash?",
         "Permanently removes everything in your Trash — including anything a clean moved there. "
         "This is what returns that space, and it CANNOT be undone.\n\n(Deep-clean items live in "
         "the delete-me folder, not the Trash — use “Empty delete-me folder” for those.)",
         {"Empty Trash", "Cancel"}});
    // ask returns the index of the chosen button; only 0 ("Empty Trash") goes on, so Cancel or any
    // other index posts a cancel.
    if (choice != 0) {
        bridge.postResult("maintResult", cancelled("emptytrash"));
        return;
    }
    // The home path is copied into the lambda, so the task does not read services for it later.
    bridge.answerInBackground("maintResult", [state, home = services.home] {
        return answerWithFree("emptytrash", emptyTrashes(state->env), home);
    });
}

// The confirmation says whether a password prompt will follow, depending on whether the helper is
// approved.
std::string adminNote(HelperConnection& helper) {
    return helper.approved() ? "\n\nThe approved Quenbrix helper does this — no password needed."
                             : std::string("\n\n") + kPasswordPromptNote;
}

void deepMaintenance(PageBridge& bridge, const StatePtr& state) {
    auto& services = bridge.services();
    // Checked before asking, so the user is never asked to confirm a job that would then refuse.
    if (!prefs::deepClean(services.defaults)) {
        bridge.postResult(
            "maintResult",
            {{"job", "deepmaint"},
             {"ok", false},
             {"msg", "Turn on Deep scan first — deep maintenance needs admin access."}});
        return;
    }
    const int choice = services.alerts.ask(
        {AlertStyle::warning,
         "Run deep maintenance?",
         "Runs the system's own cleanup jobs — temporary files, log rotation, the manual and "
         "file-search indexes — writes cached data to disk and flushes the DNS cache. Nothing of "
         "yours is deleted.\n\nThis can take a minute." +
             adminNote(services.helper),
         {"Run", "Cancel"}});
    if (choice != 0) {
        bridge.postResult("maintResult", cancelled("deepmaint"));
        return;
    }
    bridge.answerInBackground("maintResult", [state, &services] {
        // Checked again in the task because the preference may have been switched off while the
        // alert was open.
        if (!prefs::deepClean(services.defaults)) {
            return answerWithFree("deepmaint", {false, "Deep clean is switched off."},
                                  services.home);
        }
        const auto outcome =
            runDeepMaintenance(state->env, services.tools, services.helper, services.admin);
        return answerWithFree("deepmaint", outcome, services.home);
    });
}

void emptyQuarantine(PageBridge& bridge, const StatePtr& state) {
    auto& services = bridge.services();
    // A missing delete-me folder answers ok at once, without measuring or asking.
    if (!tidyfs::exists(state->roots.deleteMe)) {
        bridge.postResult("maintResult",
                          {{"job", "emptyquarantine"},
                           {"ok", true},
                           {"msg", "The delete-me folder is empty — nothing to reclaim"}});
        return;
    }
    // Measuring may take a while on a big folder: the confirmation waits for it off the main
    // thread.
    bridge.answerInBackground("maintResult", [state, &services] {
        const auto& folder = state->roots.deleteMe;
        // Root's own folder can't be measured from here; a guessed "Zero KB" would mislead.
        const bool measurable = ::access(folder.c_str(), R_OK | X_OK) == 0;
        const int choice = services.alerts.ask(emptyDeleteMeConfirmation(
            folder, measurable ? std::optional(folderSize(folder)) : std::nullopt));
        // Unlike the other jobs, this alert is asked from the background task, after measuring, so
        // the size can appear in it.
        if (choice != 0) return cancelled("emptyquarantine");
        const auto result = emptyDeleteMe(state->roots, services.admin);
        return answerWithFree("emptyquarantine", {result.ok, result.message}, services.home);
    });
}

void openRestoreTool(PageBridge& bridge, const StatePtr& state, const std::string& option) {
    auto& services = bridge.services();
    // An empty path means the resources hold no restore tool, so the job fails before any terminal
    // is looked for.
    const auto tool = restoreToolPath(state->env);
    if (tool.empty()) {
        bridge.postResult("maintResult",
                          answer("restore", {false, "Restore tool missing from this build"}));
        return;
    }
    const auto command = restoreToolCommand(state->env, tool, option);
    // The command's first word is the terminal and the rest are its arguments; with no terminal,
    // command is nullopt and startDetached is never called.
    const bool started = command && services.desktop.startDetached(
                                        command->front(), {command->begin() + 1, command->end()});
    // Without a terminal the desktop's handler for the script is the next best thing.
    if (!started) services.desktop.openPath(tool);
    // Posted in both branches, whether the terminal started or the path was handed to openPath.
    bridge.postResult("maintResult",
                      answer("restore", {true, "Opening the restore tool in a terminal…"}));
}

void revealRestoreTool(PageBridge& bridge, const StatePtr& state) {
    const auto tool = restoreToolPath(state->env);
    if (tool.empty()) {
        bridge.postResult("maintResult",
                          answer("restoreTool", {false, "Restore tool missing from this build"}));
        return;
    }
    bridge.services().desktop.reveal({tool});
    bridge.postResult("maintResult", answer("restoreTool", {true, "Revealed the restore tool"}));
}

void openManifest(PageBridge& bridge, const StatePtr& state) {
    auto& services = bridge.services();
    // The log exists only once a clean has appended to it, so its absence means nothing was
    // cleaned yet.
    const auto log = state->roots.manifestFile();
    if (!tidyfs::exists(log)) {
        bridge.postResult(
            "maintResult",
            answer("manifest",
                   {false, "Nothing cleaned yet — the log starts with the first clean"}));
        return;
    }
    services.desktop.openPath(log);
    bridge.postResult("maintResult", answer("manifest", {true, "Opened the delete log"}));
}

}  // namespace

void registerMaintenanceActions(PageBridge& bridge, MaintenanceEnvironment environment,
                                TidyRoots roots) {
    // One state for every handler below; each lambda holds its own copy of the shared_ptr.
    const auto state = std::make_shared<const MaintenanceState>(
        MaintenanceState{std::move(environment), std::move(roots)});
    bridge.handleJob("openwith", [state](PageBridge& b, const Payload&) {
        // The lambda captures nothing, so it converts to the plain function pointer that quickFix
        // takes.
        quickFix(b, "openwith", state, [](const MaintenanceState& s, Services& services) {
            return rebuildOpenWith(s.env, services.tools);
        });
    });
    bridge.handleJob("flushdns", [state](PageBridge& b, const Payload&) {
        quickFix(b, "flushdns", state, [](const MaintenanceState& s, Services& services) {
            return flushDns(s.env, services.tools);
        });
    });
    bridge.handleJob("quicklook", [state](PageBridge& b, const Payload&) {
        quickFix(b, "quicklook", state,
                 [](const MaintenanceState& s, Services&) { return resetThumbnails(s.env); });
    });
    bridge.handleJob("finderdock", [state](PageBridge& b, const Payload&) {
        quickFix(b, "finderdock", state, [](const MaintenanceState& s, Services& services) {
            return restartFileManager(s.env, services.tools);
        });
    });
    bridge.handleJob("deepmaint",
                     [state](PageBridge& b, const Payload&) { deepMaintenance(b, state); });
    bridge.handleJob("emptytrash",
                     [state](PageBridge& b, const Payload&) { emptyTrash(b, state); });
    bridge.handleJob("emptyquarantine",
                     [state](PageBridge& b, const Payload&) { emptyQuarantine(b, state); });
    // restoreAll and restoreDeep run the same tool and differ only in the option passed to it.
    bridge.handleJob("restoreAll", [state](PageBridge& b, const Payload&) {
        openRestoreTool(b, state, "--all");
    });
    bridge.handleJob("restoreDeep", [state](PageBridge& b, const Payload&) {
        openRestoreTool(b, state, "--admin-only");
    });
    bridge.handleJob("restoreTool",
                     [state](PageBridge& b, const Payload&) { revealRestoreTool(b, state); });
    bridge.handleJob("manifest",
                     [state](PageBridge& b, const Payload&) { openManifest(b, state); });
}

// The real wiring uses the machine's environment built from the bridge's services, and keeps only
// the roots of the tidy environment.
void registerMaintenanceActions(PageBridge& bridge) {
    const auto& services = bridge.services();
    registerMaintenanceActions(
        bridge, productMaintenanceEnvironment(services.home, services.dataHome, services.resources),
        productEnvironment(services.home, services.dataHome, {}).roots);
}

}  // namespace qb
