#include "tidy/CleanEngine.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "manifest/DeleteManifest.h"
#include "tidy/Files.h"
#include "tidy/Languages.h"

namespace qb {
namespace {

// The folders an item of this category may live in: the user's own folders.
std::vector<std::string> allowedRoots(const TidyRoots& roots, CategoryId id) {
    if (id == CategoryId::trash) return {roots.userTrash + "/files"};
    return {roots.home, roots.xdg.cache, roots.xdg.config, roots.xdg.data};
}

// The allowed root the path lies in by its spelling, "" when none.
std::string lexicalRoot(const TidyRoots& roots, CategoryId id, const std::string& path) {
    // A path with "." or ".." pieces could name something else than it seems.
    if (standardPath(path) != path) return {};
    for (const auto& root : allowedRoots(roots, id)) {
        if (tidyfs::isInside(path, root)) return root;
    }
    return {};
}

// A folder on the way that became a link to elsewhere takes the item out.
bool stillWhereItWas(const std::string& root, const std::string& path) {
    const auto realRoot = realPath(root).value_or("");
    return !realRoot.empty() && tidyfs::isInside(tidyfs::resolvedParentPath(path), realRoot);
}

bool nowSealed(SealCache& seals, const std::string& path) {
    const auto bundle = enclosingBundle(path);
    if (bundle.empty()) return false;
    const auto info = seals.sealInfo(bundle);
    return !info.readable || info.sealed.contains(standardPath(path));
}

// "" once nothing is left at `path` (an item already gone counts as removed).
std::string removeError(const std::string& path) {
    const auto removed = removeTree(path);
    if (removed || removed.error().code == ENOENT) return {};
    return removed.error().describe();
}

// Emptying an entry of the freedesktop Trash also drops what the Trash knows about it.
void forgetTrashInfo(const TidyRoots& roots, const std::string& path) {
    const auto files = roots.userTrash + "/files";
    if (!tidyfs::isInside(path, files)) return;
    ::unlink((roots.userTrash + "/info/" + lastComponent(path) + ".trashinfo").c_str());
}

void leave(CleanTally& tally, const TidyItem& item, std::string reason) {
    ++tally.failed;
    tally.leftAlone.push_back({item.path, std::move(reason)});
}

void removePermanently(const CleanContext& context, const TidyGroup& group, const TidyItem& item,
                       CleanTally& tally) {
    const auto manifest = context.env.roots.manifestFile();
    if (!manifestAppend(manifest, deletedLine(context.clock.now(), categoryName(group.id),
                                              item.bytes, item.path))) {
        leave(tally, item, "the delete log could not be written");
        return;
    }
    const auto error = removeError(item.path);
    if (error.empty()) {
        tally.freed += item.bytes;
        tally.deleted += item.bytes;
        if (group.id == CategoryId::trash) forgetTrashInfo(context.env.roots, item.path);
        return;
    }
    (void)manifestAppend(manifest, failedLine(context.clock.now(), categoryName(group.id),
                                              item.bytes, item.path, error));
    leave(tally, item, error);
}

void moveToTrash(const CleanContext& context, const TidyGroup& group, const TidyItem& item,
                 CleanTally& tally) {
    const auto manifest = context.env.roots.manifestFile();
    const auto outcome = context.trash.moveToTrash(item.path);
    if (outcome.ok) {
        (void)manifestAppend(manifest, trashedLine(context.clock.now(), categoryName(group.id),
                                                   item.bytes, item.path, outcome.trashedPath));
        tally.freed += item.bytes;
        return;
    }
    (void)manifestAppend(manifest, failedLine(context.clock.now(), categoryName(group.id),
                                              item.bytes, item.path, outcome.error));
    leave(tally, item, outcome.error);
}

}  // namespace

Refusal refusalReason(const CleanContext& context, const TidyGroup& group, const TidyItem& item,
                      const Activity& activity) {
    const auto& roots = context.env.roots;
    const auto root = lexicalRoot(roots, group.id, item.path);
    if (root.empty()) return {"outside the folders the cleanup may touch", false};
    if (!tidyfs::exists(item.path)) return {"no longer there", true};
    if (!stillWhereItWas(root, item.path)) return {"moved since the scan", true};
    if (tidyfs::isSymlink(item.path)) return {"changed into a link since the scan", true};
    if (categoryOf(group.id).noteRunning && !item.name.empty() &&
        belongsToRunningApp(item.name, activity.running)) {
        return {"its app is running", false};
    }
    if (activity.open.covers(item.path)) return {"in use", false};
    if (nowSealed(context.seals, item.path)) return {"sealed into its app's signature", false};
    return {};
}

CleanTally cleanEngine(const CleanContext& context, const std::vector<TidyGroup>& groups,
                       bool trashMode) {
    const auto activity = readActivity(context.env);
    std::int64_t count = 0;
    for (const auto& group : groups) {
        if (group.on) count += static_cast<std::int64_t>(group.items.size());
    }
    const auto manifest = context.env.roots.manifestFile();
    (void)manifestAppend(manifest,
                         runHeaderLine(context.clock.now(), count,
                                       trashMode ? ManifestMode::trash : ManifestMode::permanent));
    CleanTally tally;
    for (const auto& group : groups) {
        if (!group.on) continue;
        for (const auto& item : group.items) {
            const auto refusal = refusalReason(context, group, item, activity);
            if (!refusal.reason.empty()) {
                // The run header counted the item, so a refusal that can be
                // told from the scan's own view leaves its line too.
                if (refusal.logged) {
                    (void)manifestAppend(manifest,
                                         failedLine(context.clock.now(), categoryName(group.id),
                                                    item.bytes, item.path, refusal.reason));
                }
                leave(tally, item, refusal.reason);
                continue;
            }
            // What is already in the Trash can only be deleted, never trashed again.
            const bool permanent = group.id == CategoryId::trash || !(group.toTrash || trashMode);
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
