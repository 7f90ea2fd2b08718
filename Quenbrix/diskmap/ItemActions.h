#pragma once

#include "shell/PageBridge.h"

namespace qb {

// The disk-analysis item actions: "trash", "deletePerm", "moveTo",
// "compress", "itemInfo", "copyPath",
// "quicklook", "openItem".
void registerItemActions(PageBridge& bridge);

}  // namespace qb
