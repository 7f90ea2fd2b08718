#pragma once

// The folder analysis tree: one level of the disk map per request.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diskmap/Snapshot.h"

namespace qb {

struct ChildEntry {
    std::string name;
    std::string path;
    std::int64_t bytes = 0;
    bool dir = false;
    std::string ext;
    double mtime = 0;
    std::string safety;
    std::optional<std::int64_t> count;  // entries of a readable folder
    bool hasChildren = false;
    bool locked = false;
};

struct FolderNode {
    std::string name;
    std::string path;
    std::int64_t bytes = 0;
    std::vector<ChildEntry> children;  // listing order
    std::int64_t free = 0;
    // The shown children left out past the limit: how many, and their bytes
    // (counted in `bytes` too). Sent as "more" only when there are any.
    std::int64_t moreCount = 0;
    std::int64_t moreBytes = 0;
};

// The children one answer carries at most: a folder of a million files is
// sent as its largest ones and one line for the rest.
inline constexpr std::size_t kChildLimit = 2000;

// Lists `path`, measures every child in one parallel walk of at most `width`
// threads (0 = the default), classifies each child and builds the node. An
// unreadable, missing or relative path gives a node without children. `free`
// is left for the caller (it comes from the home volume, not this folder).
FolderNode analyzeFolder(const std::string& path, bool showHidden, const std::string& home,
                         unsigned width = 0);

// The same node, keeping the totals of every folder below in `snapshot`: a
// folder the snapshot already knows is answered from it (only its children are
// listed), unless `remeasure` asks for a fresh walk, which then updates the
// snapshot and the folders above; a folder outside it starts a new snapshot.
FolderNode analyzeKeeping(const std::string& path, bool showHidden, const std::string& home,
                          FolderSnapshot& snapshot, bool remeasure, unsigned width = 0,
                          WalkProgress* progress = nullptr, std::size_t limit = kChildLimit);

// Why a folder gives no children: it may be empty, gone, or closed to us.
enum class FolderAccess { readable, missing, unreadable };
FolderAccess folderAccess(const std::string& path);

}  // namespace qb
