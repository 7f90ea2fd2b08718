#pragma once

#include "shell/TidyBridge.h"

namespace qb {

// The disk-analysis item actions: "trash", "deletePerm", "moveTo",
// "compress", "itemInfo", "copyPath",
// "quicklook", "openItem".
void registerItemActions(TidyBridge& bridge);

}  // namespace qb
