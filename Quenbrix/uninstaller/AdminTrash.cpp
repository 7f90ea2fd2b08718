/*
 * Moves items into the user's freedesktop Trash with elevated rights. Each item first goes to the
 * helper when it is approved. Items the helper cannot be reached for, or every item when there is
 * no helper, fall through to one administrator script after the allowlist check. Before the script
 * runs, each item reserves a Trash name by writing its .trashinfo. Afterwards each item's result
 * is judged by what exists on disk, and the names of items that did not move are released. Every
 * item lands in exactly one report counter and gets one log line, except items left behind by a
 * dismissed prompt, which are counted but not logged.
 */
#include "uninstaller/AdminTrash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "manifest/DeleteManifest.h"
#include "platform/Files.h"
#include "platform/linux/FreedesktopTrash.h"
#include "shared/TrashInfo.h"

namespace qb {
namespace {

// lstat does not follow links, so a dangling symlink still counts as present.
bool existsItself(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The user's own Trash folders, as real folders (never links) that the user owns.
bool ownTrashReady(const AdminTrashContext& c) {
    const auto trash = c.dataHome + "/Trash";
    for (const auto& folder : {trash, trash + "/files", trash + "/info"}) {
        if (!makeFolderChain(folder, 0700)) return false;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != c.uid) {
            return false;
        }
    }
    return true;
}

// Reserves a free name in the Trash by creating its .trashinfo exclusively,
// named as the helper names what it moves; "" when none could be had.
std::string reserveForRoot(const AdminTrashContext& c, const std::string& path) {
    const auto base = lastComponent(path);
    const auto trash = c.dataHome + "/Trash";
    const long limit = ::pathconf((trash + "/info").c_str(), _PC_NAME_MAX);
    // Falls back to NAME_MAX when pathconf fails and returns -1.
    const std::size_t nameLimit = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    // Tries up to 500 candidate names. A name already used in files/, or whose .trashinfo cannot
    // be written, moves on to the next candidate.
    for (int n = 0; n < 500; ++n) {
        const auto name = trashName(base, n, nameLimit);
        if (name.empty()) return "";
        if (existsItself(trash + "/files/" + name)) continue;
        const auto written = writeTrashInfo(AT_FDCWD, trash + "/info/" + name,
                                            FreedesktopTrash::trashInfo(path, c.clock.now()));
        if (written.error != 0) continue;
        return trash + "/files/" + name;
    }
    return "";
}

// Deletes the reserved .trashinfo so the name is free again.
void releaseTrashName(const AdminTrashContext& c, const std::string& destination) {
    ::unlink((c.dataHome + "/Trash/info/" + lastComponent(destination) + kTrashInfoSuffix).c_str());
}

}  // namespace

AdminTrashReport trashAsAdministrator(const AdminTrashContext& c,
                                      const std::vector<AdminTrashItem>& items) {
    AdminTrashReport report;
    if (items.empty()) return report;
    // Log write failures are ignored. An empty manifest path means the home's default delete log.
    const auto log = [&](const std::string& line) {
        (void)manifestAppend(c.manifest.empty() ? defaultManifestFile(c.home) : c.manifest, line);
    };
    const auto now = [&] { return c.clock.now(); };
    const bool helper = c.helper.approved();
    std::vector<AdminTrashItem> forScript;
    for (const auto& item : items) {
        if (!helper) {
            forScript.push_back(item);
            continue;
        }
        const auto outcome = c.helper.call("trashPath", {item.path});
        if (outcome.kind == HelperOutcome::Kind::unavailable) {
            forScript.push_back(item);
        } else if (outcome.kind == HelperOutcome::Kind::ok && !existsItself(item.path)) {
            log(trashedLine(now(), c.category, item.bytes, item.path, ""));
            ++report.moved;
            report.bytes += item.bytes;
        } else {
            // A refusal is the helper's answer, not a reason to try again as root.
            log(failedLine(
                now(), c.category, item.bytes, item.path,
                outcome.message.empty() ? "the helper didn't move it" : outcome.message));
            ++report.leftRefused;
            if (!outcome.message.empty()) report.problems.push_back(outcome.message);
        }
    }
    std::vector<std::pair<AdminTrashItem, std::string>> moves;
    for (const auto& item : forScript) {
        // An unset allowlist refuses every item.
        if (!c.allowed || !c.allowed(item.path)) {
            log(refusedLine(now(), c.category + "-outside-allowlist", item.path));
            ++report.leftRefused;
            continue;
        }
        moves.push_back({item, ""});
    }
    if (moves.empty()) return report;
    // With an unusable Trash, no script runs and every remaining item is refused.
    if (!ownTrashReady(c)) {
        for (const auto& [item, unused] : moves) {
            log(failedLine(now(), c.category, item.bytes, item.path,
                           "your Trash isn't a folder of yours"));
            ++report.leftRefused;
        }
        return report;
    }
    std::string script;
    for (auto& [item, destination] : moves) {
        destination = reserveForRoot(c, item.path);
        // An item with no free name stays out of the script and later fails the moved check.
        if (destination.empty()) continue;
        if (!script.empty()) script += "; ";
        // Each item's move and chown are joined by "&&", and items are separated by "; ", so one
        // failed move does not stop the others. The chown gives the moved item to the user without
        // following links.
        script += rootTrashMoveLine(item.path, destination, c.uid) + " && /bin/chown -R -h -- " +
                  std::to_string(c.uid) + ":" + std::to_string(c.gid) + " " +
                  trashedItemWord(destination);
    }
    // An empty script returns a default outcome, and no prompt appears.
    const auto outcome = script.empty() ? AdminOutcome{} : c.admin.runAdminScript(script);
    report.cancelled = outcome.cancelled;
    // True only when every original is still in place, which tells a dismissed prompt apart from a
    // script that ran partly.
    const bool untouched = std::all_of(
        moves.begin(), moves.end(), [](const auto& move) { return existsItself(move.first.path); });
    for (const auto& [item, destination] : moves) {
        // Moved means the original is gone and the reserved destination exists, whatever the
        // script reported.
        const bool moved =
            !destination.empty() && !existsItself(item.path) && existsItself(destination);
        if (moved) {
            log(trashedLine(now(), c.category, item.bytes, item.path, destination));
            ++report.moved;
            report.bytes += item.bytes;
            continue;
        }
        if (!destination.empty()) releaseTrashName(c, destination);
        if (outcome.cancelled && untouched) {
            ++report.leftNoPassword;
            continue;
        }
        log(failedLine(now(), c.category, item.bytes, item.path,
                       outcome.message.empty() ? "not moved" : outcome.message));
        ++report.leftRefused;
    }
    return report;
}

}  // namespace qb
