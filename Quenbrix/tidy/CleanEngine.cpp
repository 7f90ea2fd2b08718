#include "tidy/CleanEngine.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "tidy/DeleteManifest.h"
#include "tidy/Files.h"
#include "tidy/Languages.h"

namespace qb {
namespace {

bool isLanguageCategory(const std::string& id) {
    return id == "lang" || id == "rootlang";
}

std::string realFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) return {};
    return resolved;
}

// The folders an item of this category may live in.
std::vector<std::string> allowedRoots(const TidyRoots& roots, const std::string& id) {
    std::vector<std::string> allowed{roots.home};
    if (isLanguageCategory(id)) allowed.push_back(roots.applications);
    if (id == "trash") allowed.push_back(roots.userTrash + "/files");
    return allowed;
}

bool withinAllowedRoots(const TidyRoots& roots, const std::string& id, const std::string& path) {
    // A path with "." or ".." pieces could name something else than it seems.
    if (tidyfs::standardize(path) != path) return false;
    const auto resolved = tidyfs::resolvedParentPath(path);
    for (const auto& root : allowedRoots(roots, id)) {
        if (!tidyfs::isInside(path, root)) continue;
        // A folder on the way that became a link to elsewhere takes the item out.
        const auto realRoot = realFolder(root);
        if (!realRoot.empty() && tidyfs::isInside(resolved, realRoot)) return true;
    }
    return false;
}

// The name whose application must not be running, by category; "" when there is no test.
std::string runningTestName(const TidyRoots& roots, const TidyGroup& group,
                            const std::string& path) {
    if (group.id == "caches" || group.id == "logs") return tidyfs::lastComponent(path);
    if (group.id == "appdata") {
        const auto support = tidyfs::standardize(roots.inHome("Library/Application Support"));
        if (!tidyfs::isInside(path, support)) return {};
        const auto rest = path.substr(support.size() + 1);
        return rest.substr(0, rest.find('/'));
    }
    if (isLanguageCategory(group.id)) return appNameInPath(path);
    return {};
}

bool nowSealed(SealCache& seals, const std::string& path) {
    const auto bundle = enclosingBundle(path);
    if (bundle.empty()) return false;
    const auto info = seals.sealInfo(bundle);
    return !info.readable || info.sealed.contains(tidyfs::standardize(path));
}

std::string removeError(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return error.message();
    return {};
}

// Emptying an entry of the freedesktop Trash also drops what the Trash knows about it.
void forgetTrashInfo(const TidyRoots& roots, const std::string& path) {
    const auto files = roots.userTrash + "/files";
    if (!tidyfs::isInside(path, files)) return;
    ::unlink((roots.userTrash + "/info/" + tidyfs::lastComponent(path) + ".trashinfo").c_str());
}

void removePermanently(const CleanContext& context, const TidyGroup& group, const TidyItem& item,
                       CleanTally& tally) {
    const auto& home = context.env.roots.home;
    if (!manifestAppend(home, deletedLine(context.clock.now(), group.id, item.bytes, item.path))) {
        ++tally.failed;
        return;
    }
    const auto error = removeError(item.path);
    if (error.empty()) {
        tally.freed += item.bytes;
        if (group.id == "trash") forgetTrashInfo(context.env.roots, item.path);
        return;
    }
    (void)manifestAppend(home,
                         failedLine(context.clock.now(), group.id, item.bytes, item.path, error));
    ++tally.failed;
}

void moveToTrash(const CleanContext& context, const TidyGroup& group, const TidyItem& item,
                 CleanTally& tally) {
    const auto& home = context.env.roots.home;
    const auto outcome = context.trash.moveToTrash(item.path);
    if (outcome.ok) {
        (void)manifestAppend(home, trashedLine(context.clock.now(), group.id, item.bytes, item.path,
                                               outcome.trashedPath));
        tally.freed += item.bytes;
        return;
    }
    (void)manifestAppend(
        home, failedLine(context.clock.now(), group.id, item.bytes, item.path, outcome.error));
    ++tally.failed;
}

}  // namespace

std::string refusalReason(const CleanContext& context, const TidyGroup& group, const TidyItem& item,
                          const RunningNames& running) {
    const auto& roots = context.env.roots;
    if (!withinAllowedRoots(roots, group.id, item.path)) return "outside the allowed folders";
    if (!tidyfs::exists(item.path)) return "gone since the scan";
    if (tidyfs::isSymlink(item.path)) return "now a symbolic link";
    const auto name = runningTestName(roots, group, item.path);
    if (!name.empty() && belongsToRunningApp(name, running)) return "its app is running";
    if (isLanguageCategory(group.id) && nowSealed(context.seals, item.path)) {
        return "sealed into its app's signature";
    }
    return {};
}

CleanTally cleanEngine(const CleanContext& context, const std::vector<TidyGroup>& groups,
                       bool trashMode) {
    const auto running = runningNamesFrom(context.env.processNames ? context.env.processNames()
                                                                   : std::vector<std::string>{});
    std::int64_t count = 0;
    for (const auto& group : groups) {
        if (group.on) count += static_cast<std::int64_t>(group.items.size());
    }
    const auto& home = context.env.roots.home;
    (void)manifestAppend(home,
                         runHeaderLine(context.clock.now(), count,
                                       trashMode ? ManifestMode::trash : ManifestMode::permanent));
    CleanTally tally;
    for (const auto& group : groups) {
        if (!group.on) continue;
        for (const auto& item : group.items) {
            if (!refusalReason(context, group, item, running).empty()) {
                ++tally.failed;
                continue;
            }
            // What is already in the Trash can only be deleted, never trashed again.
            const bool permanent = group.id == "trash" || !(group.toTrash || trashMode);
            if (permanent) {
                removePermanently(context, group, item, tally);
            } else {
                moveToTrash(context, group, item, tally);
            }
        }
    }
    return tally;
}

}  // namespace qb
