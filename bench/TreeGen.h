#pragma once

#include <cstdint>
#include <string>

namespace qb::bench {

// A reproducible tree for the sizing benchmarks: `folders` folders (fan-out 8,
// about five levels), `files` files of mixed sizes (mostly small, a few large
// and sparse), hidden names, a few symbolic links (to files, to folders,
// dangling) and hard links.
struct TreeShape {
    std::int64_t files = 300000;
    std::int64_t folders = 30000;
    std::uint64_t seed = 1;
};

struct TreeCounts {
    std::int64_t files = 0;
    std::int64_t folders = 0;
    std::int64_t symlinks = 0;
    std::int64_t hardLinks = 0;
    std::int64_t bytesWritten = 0;
};

// Builds the tree below `root` (created; must not exist yet). Throws on failure.
TreeCounts generateTree(const std::string& root, const TreeShape& shape);

}  // namespace qb::bench
