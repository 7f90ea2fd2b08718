#pragma once

// The duplicate finder: regular files with identical content below one
// folder, compared by size, then by their first 64 KiB, then by their whole
// content (with a quick look at the first 4 KiB first, which only spares
// work). Groups of up to 64 same-size files are compared byte for byte, side
// by side; larger groups by SHA-256 digests.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace qb {

struct DuplicateLimits {
    std::chrono::seconds budget{45};
    std::int64_t entries = 400000;
    std::int64_t smallest = 4096;  // logical bytes
    std::size_t setsSent = 300;
};

inline constexpr std::size_t kPrefixBytes = 65536;

struct DupFile {
    std::string path;
    double mtime = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

struct DupSet {
    std::int64_t bytes = 0;      // logical size of one copy
    std::vector<DupFile> files;  // at least two, each a different file (not a hard link of another)
    std::int64_t wasted() const { return bytes * static_cast<std::int64_t>(files.size() - 1); }
};

struct DupOutcome {
    // Every set found, most wasted bytes first; equal ones in the order they
    // were met (larger sizes first, then the listing order of their first file).
    // The files of each set are in listing order.
    std::vector<DupSet> sets;
    bool truncated = false;
};

// Finds the sets below `root`. Hidden entries are left out (with everything
// below them) unless `hidden`; links are never followed; paths that are hard
// links of one file count as that one file (the first met). Files are hashed
// by up to `width` threads (0 = the cores, at most 8), and the outcome is the
// same whatever the width. The deadline is read from `clock` at the start,
// when each folder is opened, every 1024 entries and before each size bucket;
// a bucket once started is finished.
DupOutcome findDuplicates(const std::string& root, bool hidden, const Clock& clock,
                          const DuplicateLimits& limits = {}, unsigned width = 0);

// The sets the answer sends: the first `limit`, each with its files oldest first.
std::vector<DupSet> setsToSend(const DupOutcome& outcome, std::size_t limit = 300);

}  // namespace qb
