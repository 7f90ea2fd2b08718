#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "platform/Volume.h"
#include "tidy/CleanEngine.h"
#include "tidy/ScanModel.h"

namespace qb {

// The page's view of one group: at most 400 items, "bytes" over all of them.
nlohmann::json groupJSON(const TidyGroup& group);

// What a clean left alone, [{"path", "reason"}], at most as many as a group sends.
nlohmann::json leftAloneJSON(const std::vector<LeftAlone>& leftAlone);

nlohmann::json scanResultJSON(const std::vector<TidyGroup>& groups, VolumeCapacity space, bool fda,
                              bool fdaDismissed);

}  // namespace qb
