#pragma once

#include <cstdint>
#include <string>

namespace qb {

// Allocated bytes (st_blocks × 512) of every regular file below `path`: hidden
// files and package contents included, links never followed, unreadable
// entries skipped. 0 for anything that is not a readable folder.
std::int64_t folderSize(const std::string& path);

// The size the disk map shows for one item of any kind: a folder's folderSize,
// a regular file's allocated bytes, 0 for anything else.
std::int64_t itemSize(const std::string& path);

}  // namespace qb
