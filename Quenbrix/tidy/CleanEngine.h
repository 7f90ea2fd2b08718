#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Trash.h"
#include "tidy/Scan.h"
#include "tidy/ScanModel.h"
#include "tidy/Seal.h"
#include "tidy/TidyEnvironment.h"

namespace qb {

// An item the clean did not remove, and why, in words the page can show.
struct LeftAlone {
    std::string path;
    std::string reason;
};

struct CleanTally {
    std::int64_t freed = 0;    // bytes (from the scan) of what was removed or trashed
    std::int64_t deleted = 0;  // the part of `freed` deleted for good (never in the Trash)
    std::int64_t failed = 0;   // items left alone for any reason, refusals included
    std::vector<LeftAlone> leftAlone;
};

struct CleanContext {
    const TidyEnvironment& env;
    SealCache& seals;
    Trash& trash;
    const Clock& clock;
};

// Why an item may no longer be touched, checked right before its removal.
struct Refusal {
    std::string reason;   // "" when the item may be removed
    bool logged = false;  // whether the refusal gets a FAILED manifest line
};
Refusal refusalReason(const CleanContext& context, const TidyGroup& group, const TidyItem& item,
                      const Activity& activity);

// Removes the items of the groups that are on, one after another in scan order,
// writing the delete manifest: a run header, then one line per item. Trash mode
// moves to the Trash (except the "trash" category, which is deleted for good);
// a group with toTrash always goes to the Trash. A permanent removal happens
// only after its line is in the manifest.
CleanTally cleanEngine(const CleanContext& context, const std::vector<TidyGroup>& groups,
                       bool trashMode);

}  // namespace qb
