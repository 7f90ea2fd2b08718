/*
 * Keeps one measured root and the byte totals of folders at or below it, all behind one mutex.
 * reset installs a new measure, and update splices in a fresh measure of one folder and carries
 * the change upward. total, covers and below answer only for folders at or below the kept root.
 */
#include "diskmap/Snapshot.h"

#include <algorithm>
#include <vector>

namespace qb {

// An empty folder matches nothing, so a cleared snapshot answers nothing; the slash check keeps
// "/home/ab" out of "/home/a".
bool isAtOrBelow(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    if (folder == "/") return path.starts_with("/");
    return path == folder ||
           (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

void FolderSnapshot::reset(const std::string& root, FolderTotals totals) {
    std::lock_guard lock(mutex_);
    root_ = root;
    totals_ = std::move(totals);
}

void FolderSnapshot::clear() {
    std::lock_guard lock(mutex_);
    root_.clear();
    totals_ = {};
}

std::optional<std::int64_t> FolderSnapshot::total(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    if (!isAtOrBelow(folder, root_)) return std::nullopt;
    const auto found = totals_.find(folder);
    if (found == totals_.end()) return std::nullopt;
    return found->second;
}

bool FolderSnapshot::covers(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    return isAtOrBelow(folder, root_) && totals_.contains(folder);
}

void FolderSnapshot::update(const std::string& folder, const std::optional<FolderTotals>& fresh,
                            std::int64_t freshTotal) {
    std::lock_guard lock(mutex_);
    if (!isAtOrBelow(folder, root_)) return;
    const auto old = totals_.find(folder);
    const std::int64_t before = old == totals_.end() ? 0 : old->second;
    // Everything kept for the folder and below it is dropped first, so no stale subfolder survives
    // a fresh measure.
    std::erase_if(totals_, [&](const auto& entry) { return isAtOrBelow(entry.first, folder); });
    // When the fresh totals would push the map past kSnapshotFolderLimit, only the folder's own
    // total is kept, and below then lists nothing under it.
    if (fresh && totals_.size() + fresh->size() <= kSnapshotFolderLimit) {
        for (const auto& entry : *fresh) totals_.insert(entry);
    }
    totals_[folder] = freshTotal;
    // Every folder above, up to the root, changes by the same amount.
    const std::int64_t delta = freshTotal - before;
    std::string above = folder;
    while (above != root_) {
        const auto slash = above.rfind('/');
        if (slash == std::string::npos) break;
        // A slash at 0 means the parent is "/" itself.
        above = slash == 0 ? "/" : above.substr(0, slash);
        if (auto found = totals_.find(above); found != totals_.end()) found->second += delta;
    }
}

std::vector<std::pair<std::string, std::int64_t>> FolderSnapshot::below(const std::string& folder,
                                                                        int depth,
                                                                        std::size_t limit) const {
    std::vector<std::pair<std::string, std::int64_t>> found;
    {
        std::lock_guard lock(mutex_);
        if (!isAtOrBelow(folder, root_) || !totals_.contains(folder)) return found;
        // skip is the folder's length plus its slash; for "/h" and "/h/a/b" the rest "a/b" has one
        // slash, so levels is 2.
        const size_t skip = folder == "/" ? 1 : folder.size() + 1;
        for (const auto& [path, bytes] : totals_) {
            // The size test drops the folder itself.
            if (path.size() <= skip || !isAtOrBelow(path, folder)) continue;
            int levels = 1;
            for (size_t i = skip; i < path.size(); ++i) levels += path[i] == '/';
            if (levels <= depth) found.emplace_back(path, bytes);
        }
    }
    // Sorting runs on the copied list after the lock is released, and only the largest limit
    // entries are ordered; equal sizes come in no set order.
    const size_t kept = std::min(limit, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept), found.end(),
                      [](const auto& a, const auto& b) { return a.second > b.second; });
    found.resize(kept);
    return found;
}

std::size_t FolderSnapshot::size() const {
    std::lock_guard lock(mutex_);
    return totals_.size();
}

std::string FolderSnapshot::root() const {
    std::lock_guard lock(mutex_);
    return root_;
}

}  // namespace qb
