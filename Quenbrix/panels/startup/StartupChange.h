#pragma once

// How one confirmed change to a startup item is carried out: which tools the
// app runs as the user, which daemon jobs stand for the root part, and the one
// administrator script that does the same when the daemon is unavailable.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "panels/startup/StartupItems.h"
#include "platform/AdminShell.h"
#include "platform/HelperConnection.h"

namespace qb::startup {

enum class FileStep { none, trash, unlink, hiddenCopy };

struct HelperCall {
    std::string operation;
    std::vector<std::string> args;
};

struct ChangePlan {
    // systemctl argument lists the app runs itself, before the file step.
    std::vector<std::vector<std::string>> userCommands;
    // What the app does to the file itself (the user's own items only).
    FileStep fileStep = FileStep::none;
    // The root part: daemon jobs in order (none fits → straight to the script)…
    bool needsRoot = false;
    std::vector<HelperCall> helperCalls;
    // …or this administrator script. `trashDestination` is where a moved file goes.
    std::string adminScript;
    // systemctl argument lists run after the file has moved.
    std::vector<std::vector<std::string>> afterCommands;
};

// `trashDestination`: a reserved free name in the Trash of the user
// `trashOwner` for system files the administrator script moves; unused otherwise.
ChangePlan planChange(const Item& item, Action action, const std::string& trashDestination,
                      uid_t trashOwner);

// Daemon first: its jobs in order, the outcome of the last one deciding (an
// earlier stop step's failure is not reported by itself; the rescan decides).
// The script runs only when the daemon is not approved or turned out unavailable.
struct RootOutcome {
    bool viaHelper = false;
    bool ok = false;
    bool cancelled = false;
    std::string message;
};
RootOutcome runRootPart(HelperConnection& helper, AdminShell& admin, const ChangePlan& plan);

// A free name in `<dataHome>/Trash`, reserved by creating its .trashinfo with
// O_EXCL, so the administrator script never overwrites an earlier trashed
// copy. Returns the path the file must be moved to.
std::optional<std::string> reserveTrashName(const std::string& dataHome, const std::string& path,
                                            std::chrono::system_clock::time_point when);
// Gives a reserved name back after the move did not happen.
void releaseTrashName(const std::string& dataHome, const std::string& destination);

// The per-user copy of a system autostart entry with Hidden=true, written under
// the same ID in ~/.config/autostart without replacing anything. "" on success.
std::string writeHiddenOverride(const Item& item, const Roots& roots);

}  // namespace qb::startup
