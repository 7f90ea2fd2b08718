#pragma once

#include <optional>

#include "diskmap/DiskmapActions.h"

namespace qb::harness {

// The disk map's seams set from the environment, so browser tests can watch a
// slow walk or a compressing file system without a new kind of line:
//   QUENBRIX_HARNESS_WALK_PAUSE_MS=n  a measuring walk pauses n ms after each folder;
//   QUENBRIX_HARNESS_BTRFS=/folder     items at or below it count as on btrfs.
// Nothing when neither is set.
std::optional<DiskmapSeams> diskmapSeamsFromEnvironment();

}  // namespace qb::harness
