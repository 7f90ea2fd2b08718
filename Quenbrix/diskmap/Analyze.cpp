#include "diskmap/Analyze.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <latch>

#include "diskmap/Safety.h"
#include "platform/WorkerPool.h"
#include "walk/Listing.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

// The path of a file URL made from `path`: trailing slashes dropped.
std::string urlPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string childPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool droppedAtRoot(const std::string& name) {
    return name == ".nofollow" || name == ".resolve" || name == ".vol";
}

// Every child of the folder with what one fstatat relative to the folder's
// descriptor tells (kind, time, a file's own blocks); folders still unmeasured.
// Hidden children are read too, flagged, since a folder's total counts them.
struct Listed {
    std::vector<ChildEntry> children;
    std::vector<bool> shown;
};

void statChild(int folderFd, ChildEntry& child) {
    struct stat info {};
    if (::fstatat(folderFd, child.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    child.dir = S_ISDIR(info.st_mode);
    child.mtime = epochSeconds(info.st_mtim);
    if (!child.dir) child.bytes = static_cast<std::int64_t>(info.st_blocks) * 512;
}

// A flat folder of a million files spends its time in fstatat, one per child,
// each waiting on the inode: a few threads keep the disk busy. Below this many
// children, starting them costs more than it saves.
constexpr std::size_t kParallelStatFrom = 4096;
constexpr std::size_t kStatBatch = 1024;

void statChildren(int folderFd, std::vector<ChildEntry>& children, unsigned width) {
    const auto count = children.size();
    const unsigned threads = width == 0 ? defaultWalkWidth() : width;
    if (count < kParallelStatFrom || threads < 2) {
        for (auto& child : children) statChild(folderFd, child);
        return;
    }
    // Each batch writes only its own entries; the descriptor is only read.
    std::atomic<std::size_t> next{0};
    const auto statBatches = [&] {
        for (std::size_t start; (start = next.fetch_add(kStatBatch)) < count;) {
            const auto end = std::min(count, start + kStatBatch);
            for (auto i = start; i < end; ++i) statChild(folderFd, children[i]);
        }
    };
    const unsigned helpers = threads - 1;
    std::latch finished(helpers);
    WorkerPool pool(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
        pool.submit([&] {
            statBatches();
            finished.count_down();
        });
    }
    statBatches();
    finished.wait();
}

Listed listChildren(const std::string& folder, bool showHidden, unsigned width) {
    Listed listed;
    if (!folder.starts_with("/")) return listed;
    const int fd = openFolder(folder);
    if (fd < 0) return listed;
    auto entries = listEntriesAt(fd);
    if (entries) {
        listed.children.reserve(entries->size());
        listed.shown.reserve(entries->size());
        for (auto& entry : *entries) {
            if (folder == "/" && droppedAtRoot(entry.name)) continue;
            ChildEntry child;
            child.path = childPath(folder, entry.name);
            child.name = std::move(entry.name);
            listed.shown.push_back(showHidden || !child.name.starts_with("."));
            listed.children.push_back(std::move(child));
        }
        entries.reset();
        statChildren(fd, listed.children, width);
    }
    ::close(fd);
    return listed;
}

// Kind details that need no measuring, and the node built from the shown
// children: all of them, or the `limit` largest and one count of the rest.
FolderNode finish(const std::string& path, const std::string& home, Listed& listed,
                  std::size_t limit) {
    FolderNode node;
    node.path = path;
    node.name = node.path == urlPath(home) ? "Home" : lastComponent(node.path);
    std::vector<size_t> shown;
    shown.reserve(listed.children.size());
    for (size_t i = 0; i < listed.children.size(); ++i) {
        if (listed.shown[i]) shown.push_back(i);
    }
    if (limit > 0 && shown.size() > limit) {
        const auto larger = [&](size_t a, size_t b) {
            return listed.children[a].bytes > listed.children[b].bytes;
        };
        std::nth_element(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(limit),
                         shown.end(), larger);
        for (size_t k = limit; k < shown.size(); ++k) {
            ++node.moreCount;
            node.moreBytes += listed.children[shown[k]].bytes;
        }
        shown.resize(limit);
        std::sort(shown.begin(), shown.end());  // listing order, as without a limit
    }
    node.bytes = node.moreBytes;
    node.children.reserve(shown.size());
    for (const size_t i : shown) {
        ChildEntry& child = listed.children[i];
        child.ext = child.dir ? "" : lowerText(pathExtension(child.name));
        child.safety = safetyLevel(child.path);
        if (child.dir) {
            if (const auto inside = listEntries(child.path)) {
                child.count = static_cast<std::int64_t>(inside->size());
                child.hasChildren = !inside->empty();
            } else {
                child.locked = true;
            }
        }
        node.bytes += child.bytes;
        node.children.push_back(std::move(child));
    }
    return node;
}

std::vector<size_t> folderIndexes(const Listed& listed, bool onlyShown) {
    std::vector<size_t> indexes;
    for (size_t i = 0; i < listed.children.size(); ++i) {
        if (listed.children[i].dir && (!onlyShown || listed.shown[i])) indexes.push_back(i);
    }
    return indexes;
}

}  // namespace

FolderNode analyzeFolder(const std::string& path, bool showHidden, const std::string& home,
                         unsigned width) {
    const auto folder = urlPath(path);
    auto listed = listChildren(folder, showHidden, width);
    const auto folders = folderIndexes(listed, true);
    std::vector<std::string> paths;
    paths.reserve(folders.size());
    for (const auto i : folders) paths.push_back(listed.children[i].path);
    // Every child folder measured together; the node is built only once all are in.
    const auto sizes = itemSizes(paths, width);
    for (size_t k = 0; k < folders.size(); ++k) listed.children[folders[k]].bytes = sizes[k];
    return finish(folder, home, listed, 0);
}

FolderNode analyzeKeeping(const std::string& path, bool showHidden, const std::string& home,
                          FolderSnapshot& snapshot, bool remeasure, unsigned width,
                          WalkProgress* progress, std::size_t limit) {
    const auto folder = urlPath(path);
    auto listed = listChildren(folder, showHidden, width);
    const auto folders = folderIndexes(listed, false);

    std::vector<size_t> unknown;
    if (!remeasure && snapshot.covers(folder)) {
        for (const auto i : folders) {
            if (const auto total = snapshot.total(listed.children[i].path)) {
                listed.children[i].bytes = *total;
            } else {
                unknown.push_back(i);  // new since, or never readable
            }
        }
    } else {
        unknown = folders;
    }
    std::vector<std::string> paths;
    paths.reserve(unknown.size());
    for (const auto i : unknown) paths.push_back(listed.children[i].path);
    std::optional<FolderTotals> totals;
    const auto sizes =
        folderSizesKeepingTotals(paths, kSnapshotFolderLimit, totals, width, progress);
    for (size_t k = 0; k < unknown.size(); ++k) listed.children[unknown[k]].bytes = sizes[k];

    std::int64_t all = 0;
    for (const auto& child : listed.children) all += child.bytes;
    const bool opened = listed.children.size() > 0 || listEntries(folder).has_value();
    if (snapshot.covers(folder)) {
        if (!unknown.empty() || remeasure) {
            if (!totals && !unknown.empty()) totals = FolderTotals{};
            // Kept totals of folders that were answered from memory stay; the
            // remeasured ones replace theirs.
            if (remeasure) {
                snapshot.update(folder, totals, all);
            } else {
                for (size_t k = 0; k < unknown.size(); ++k) {
                    FolderTotals below;
                    if (totals) {
                        for (const auto& [p, bytes] : *totals)
                            if (isAtOrBelow(p, paths[k])) below.emplace(p, bytes);
                    }
                    snapshot.update(paths[k], below, sizes[k]);
                }
            }
        }
    } else if (opened && totals) {
        totals->emplace(folder, all);
        snapshot.reset(folder, std::move(*totals));
    } else {
        snapshot.clear();
    }
    return finish(folder, home, listed, limit);
}

FolderAccess folderAccess(const std::string& path) {
    if (!path.starts_with('/')) return FolderAccess::missing;  // never our working folder
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return FolderAccess::readable;
    }
    return errno == ENOENT || errno == ENOTDIR ? FolderAccess::missing : FolderAccess::unreadable;
}

}  // namespace qb
