#pragma once

// The disk map's search by name: files and folders whose names contain a
// text, below one folder, bounded by time, visited entries and hits.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace qb {

struct SearchLimits {
    std::chrono::seconds budget{20};
    std::int64_t entries = 400000;
    std::int64_t hits = 400;
};

struct SearchHit {
    std::string name;
    std::string path;
    std::int64_t bytes = 0;  // a folder's folderSize, a file's allocated bytes
    bool dir = false;
    std::string ext;
    double mtime = 0;
    std::string safety;
};

struct SearchOutcome {
    std::vector<SearchHit> hits;  // largest first; equal sizes in listing order
    bool truncated = false;
};

// The query as matched: spaces and tabs trimmed from both ends, lower-cased.
std::string searchTerm(std::string_view query);
// Unicode characters in a term (bytes of text that is not UTF-8).
std::size_t termLength(std::string_view term);
// Whether a name contains the lower-cased term, ignoring case. Names are bytes
// and need not be UTF-8.
bool nameMatches(std::string_view name, std::string_view term);

// Searches below `root` for names containing `term` (already a searchTerm).
// Hidden entries (names starting with ".") are left out, with everything
// below them, unless `hidden`. A matching folder is one hit and is not
// entered; links are never followed. The deadline is read from `clock` when
// the search starts, then when each folder is opened and every 1024 entries.
SearchOutcome searchByName(const std::string& root, const std::string& term, bool hidden,
                           const Clock& clock, const SearchLimits& limits = {}, unsigned width = 0);

inline constexpr std::size_t kLongestName = 255;  // bytes of one file name (NAME_MAX)

}  // namespace qb
