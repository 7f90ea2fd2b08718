#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qb {

// Allocated bytes (st_blocks × 512) of every regular file below `path`: hidden
// files and package contents included, links never followed (a hard-linked
// file counts each time it is met), unreadable or vanishing entries skipped.
// 0 for anything that is not a readable folder (a link to one included).
std::int64_t folderSize(const std::string& path);
// The same walk with at most `width` threads (the calling one included; 0 = the default).
std::int64_t folderSize(const std::string& path, unsigned width);

// The size the disk map shows for one item of any kind: a folder's folderSize,
// otherwise the item's own allocated bytes (a link's own blocks, not its
// target's); 0 when nothing is there.
std::int64_t itemSize(const std::string& path);

// itemSize of every path, measured together by one pool of at most `width`
// threads; slot i answers paths[i].
std::vector<std::int64_t> itemSizes(const std::vector<std::string>& paths, unsigned width = 0);

// The allocated bytes below every folder a walk read, by full path.
using FolderTotals = std::unordered_map<std::string, std::int64_t>;

// What a walk has met so far, for a progress note; read from any thread.
struct WalkProgress {
    std::atomic<std::int64_t> items{0};
    std::atomic<std::int64_t> bytes{0};
    // Called on the walking thread after each folder is counted; tests slow a
    // real walk down with it to watch its progress.
    std::function<void()> afterFolder;
};

// folderSize of each of `folders` in one walk that also keeps the total of every
// folder it meets below them (the roots included), as long as it meets at most
// `folderLimit` folders; past that `totals` is left empty and only the sizes answer.
std::vector<std::int64_t> folderSizesKeepingTotals(const std::vector<std::string>& folders,
                                                   std::size_t folderLimit,
                                                   std::optional<FolderTotals>& totals,
                                                   unsigned width = 0,
                                                   WalkProgress* progress = nullptr);

// The width used when none is given: the machine's cores, between 2 and 8.
unsigned defaultWalkWidth();

}  // namespace qb
