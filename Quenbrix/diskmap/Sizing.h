#pragma once

#include <cstdint>
#include <string>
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

// The width used when none is given: the machine's cores, between 2 and 8.
unsigned defaultWalkWidth();

}  // namespace qb
