#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tidy/CategoryTable.h"

namespace qb {

// One removable file or folder found by a scan.
struct TidyItem {
    std::string path;        // absolute
    std::int64_t bytes = 0;  // allocated size when the scan ran
    std::string name;        // whose running state the clean checks again ("" = none)
};

// One cleanup category of a scan.
struct TidyGroup {
    CategoryId id = CategoryId::caches;
    std::string title;
    std::string blurb;
    bool on = false;
    bool toTrash = false;              // always to the Trash, whatever the clean's mode
    std::vector<TidyItem> items;       // discovery order, never sorted
    std::vector<std::string> skipped;  // notes on what a rule left out

    // Sum over every item; saturates instead of overflowing (real disks never get there).
    std::int64_t totalBytes() const;
};

// The groups of one finished scan. Cleans refer to it by identity, so a scan
// that finishes while a clean runs is never mistaken for the one being cleaned.
using ScanList = std::vector<TidyGroup>;
using ScanHandle = std::shared_ptr<ScanList>;

// At most this many items of a group travel to the page; "bytes" still counts them all.
inline constexpr std::size_t kItemsSentPerGroup = 400;

}  // namespace qb
