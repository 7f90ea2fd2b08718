/*
 * Sums a group's item sizes, stopping at the largest int64 value the moment an addition would
 * overflow.
 */
#include "tidy/ScanModel.h"

#include <limits>

namespace qb {

std::int64_t TidyGroup::totalBytes() const {
    std::int64_t total = 0;
    for (const auto& item : items) {
        if (__builtin_add_overflow(total, item.bytes, &total)) {
            return std::numeric_limits<std::int64_t>::max();
        }
    }
    return total;
}

}  // namespace qb
