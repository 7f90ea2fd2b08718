/*
 * Turns one confirmed change to a startup item into a ChangePlan and carries out its root part.
 * planChange chooses by scope, kind, live state and action: systemctl argument lists the app runs
 * as the user, a file step, daemon jobs, one administrator script, and the reloads that follow.
 * runRootPart tries the daemon jobs first and falls back to the script. Trash-name reservation,
 * its release and the per-user Hidden override support the file moves that root or the user make.
 */
#include "panels/startup/StartupChange.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "platform/linux/FreedesktopTrash.h"
#include "shared/TrashInfo.h"

namespace qb::startup {
namespace {

bool inWantsFolder(const Item& item) {
    const auto folder = parentOf(item.path);
    return folder.size() > 6 && folder.compare(folder.size() - 6, 6, ".wants") == 0;
}

// Every argument is shell-quoted, but the systemctl tool path is not, because it is a constant.
std::string systemctlLine(const std::vector<std::string>& args) {
    std::string line = kSystemctl;
    for (const auto& arg : args) line += " " + shellQuote(arg);
    return line;
}

// Stopping and unhooking a unit before its file goes keeps no enablement link
// dangling behind it. Errors are silenced: a unit that was not running or not
// enabled is what the user wanted, and the rescan judges the result.
std::string unhookLine(const Item& item) {
    if (item.scope == Scope::sysDaemon) {
        return systemctlLine({"disable", "--now", "--", item.label}) + " 2>/dev/null";
    }
    return systemctlLine({"--global", "disable", "--", item.label}) + " 2>/dev/null";
}

// "test ! -L" also catches a symlink left dangling at the path, which "test ! -e" alone would
// miss. With the tests, the script fails unless the path is really empty after the move.
std::string removeLine(const Item& item, Action action, const std::string& trashDestination,
                       uid_t trashOwner) {
    const auto path = shellQuote(item.path);
    if (action == Action::remove) return "/bin/rm -f -- " + path;
    // Into a name reserved beforehand: an earlier trashed copy is never replaced.
    return rootTrashMoveLine(item.path, trashDestination, trashOwner) + " && test ! -L " + path +
           " && test ! -e " + path;
}

}  // namespace

ChangePlan planChange(const Item& item, Action action, const std::string& trashDestination,
                      uid_t trashOwner) {
    ChangePlan plan;
    const bool unit = item.kind == Kind::unit;
    const bool running = item.state == State::live;
    const bool inPlace = action == Action::disable && disablesInPlace(item);

    // User items never need root. A running unit is disabled and stopped by the user manager, and
    // only a file that really moved needs a daemon-reload.
    if (item.scope == Scope::user) {
        if (unit && running)
            plan.userCommands.push_back({"--user", "disable", "--now", "--", item.label});
        if (!inPlace) {
            plan.fileStep = action == Action::remove ? FileStep::unlink : FileStep::trash;
            if (unit) plan.afterCommands.push_back({"--user", "daemon-reload"});
        }
        return plan;
    }

    if (item.scope == Scope::sysAgent) {
        // Login units run in each user's own manager: stopping ours needs no root.
        if (unit && running) plan.userCommands.push_back({"--user", "stop", "--", item.label});
        // A system autostart entry disabled in place is hidden by a per-user copy, with no root. A
        // login unit disabled in place falls through to the root script.
        if (inPlace && !unit) {
            plan.fileStep = FileStep::hiddenCopy;
            return plan;
        }
    }

    plan.needsRoot = true;
    const auto fileJob = action == Action::remove ? "deleteLaunchdPlist" : "trashLaunchdPlist";
    // A sysAgent unit disabled in place has no helper calls, so runRootPart goes straight to the
    // script.
    if (inPlace) {
        // Only the system manager's units have a daemon job that switches them off.
        if (item.scope == Scope::sysDaemon)
            plan.helperCalls.push_back({"bootoutLabel", {item.label, "system"}});
        plan.adminScript = item.scope == Scope::sysDaemon
                               ? systemctlLine({"disable", "--now", "--", item.label})
                               : systemctlLine({"--global", "disable", "--", item.label});
        return plan;
    }

    std::string script;
    // The ";" lets a failed unhook go on to the removal. The "&&" chain stops a daemon-reload when
    // the removal or its checks fail.
    if (unit && running) script = unhookLine(item) + "; ";
    script += removeLine(item, action, trashDestination, trashOwner);
    if (unit && item.scope == Scope::sysDaemon) script += " && " + systemctlLine({"daemon-reload"});
    plan.adminScript = script;

    // The daemon's file jobs take files directly in a unit or autostart folder;
    // an enablement link inside a ".wants" folder is the script's alone.
    if (!inWantsFolder(item)) {
        if (unit && running && item.scope == Scope::sysDaemon) {
            plan.helperCalls.push_back({"bootoutLabel", {item.label, "system"}});
        }
        plan.helperCalls.push_back({fileJob, {item.path}});
    }
    if (unit && item.scope == Scope::sysAgent)
        plan.afterCommands.push_back({"--user", "daemon-reload"});
    return plan;
}

RootOutcome runRootPart(HelperConnection& helper, AdminShell& admin, const ChangePlan& plan) {
    // A call reported unavailable stops the loop and falls back to the script, even if earlier
    // calls have already run. Otherwise only the last call's outcome decides ok. The helper path
    // can't report a cancel.
    if (!plan.helperCalls.empty() && helper.approved()) {
        HelperOutcome last;
        bool unavailable = false;
        for (const auto& call : plan.helperCalls) {
            last = helper.call(call.operation, call.args);
            if (last.kind == HelperOutcome::Kind::unavailable) {
                unavailable = true;
                break;
            }
        }
        if (!unavailable) return {true, last.kind == HelperOutcome::Kind::ok, false, last.message};
    }
    const auto script = admin.runAdminScript(plan.adminScript);
    return {false, script.ok, script.cancelled, script.message};
}

std::optional<std::string> reserveTrashName(const std::string& dataHome, const std::string& path,
                                            std::chrono::system_clock::time_point when) {
    const auto trash = dataHome + "/Trash";
    // Both Trash subfolders are created owner-only before a name is reserved, because the
    // reservation writes into info.
    if (!makeFolderChain(trash + "/files", 0700) || !makeFolderChain(trash + "/info", 0700)) {
        return std::nullopt;
    }
    const auto name =
        qb::reserveTrashName(trash, lastComponent(path), FreedesktopTrash::trashInfo(path, when));
    if (!name) return std::nullopt;
    return trash + "/files/" + *name;
}

void releaseTrashName(const std::string& dataHome, const std::string& destination) {
    struct stat moved {};
    // lstat also counts a symlink that arrived, so a moved link keeps its record.
    if (::lstat(destination.c_str(), &moved) == 0) return;  // the file did arrive: keep its record
    const auto info = dataHome + "/Trash/info/" + lastComponent(destination) + kTrashInfoSuffix;
    ::unlink(info.c_str());
}

std::string writeHiddenOverride(const Item& item, const Roots& roots) {
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    std::string problem;
    // G_KEY_FILE_KEEP_TRANSLATIONS keeps localized keys, so the copy still shows the entry's
    // translated names.
    if (!g_key_file_load_from_file(keys, item.path.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, &error)) {
        problem = error ? error->message : "couldn't read it";
        g_clear_error(&error);
        g_key_file_free(keys);
        return problem;
    }
    g_key_file_set_value(keys, "Desktop Entry", "Hidden", "true");
    gsize length = 0;
    gchar* data = g_key_file_to_data(keys, &length, nullptr);
    g_key_file_free(keys);
    const std::string text(data, length);
    g_free(data);

    const auto folder = roots.home + "/.config/autostart";
    if (!makeFolderChain(folder, 0755)) return "couldn't create " + folder;
    // The copy uses the same file name as the system entry, so it overrides that entry for this
    // user.
    const auto target = folder + "/" + item.label;
    const auto temporary = folder + "/." + item.label + ".quenbrix-new";
    // O_EXCL means a leftover temporary file fails this open, reporting "File exists", instead of
    // being overwritten.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::string("couldn't write the override: ") + std::strerror(errno);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    // Starts as EIO so a short write or failed close is reported as an I/O error. moveNoReplace
    // then refuses to replace an existing override, and EEXIST gets its own message.
    int moved = EIO;
    if (written && closed) {
        const auto status = moveNoReplace(temporary, target);
        moved = status ? 0 : status.error().code;
    }
    if (moved != 0) {
        ::unlink(temporary.c_str());
        return moved == EEXIST
                   ? "a file of that name is already in " + folder
                   : std::string("couldn't write the override: ") + std::strerror(moved);
    }
    return {};
}

}  // namespace qb::startup
