#pragma once

#include "shell/PageBridge.h"

namespace qb {

// The disk map's search and duplicate finder: "daSearch", "daDuplicates" and
// "daDupTrash". The sets of the last duplicates answer are kept here, so that
// removal acts only on copies of those sets and always leaves one of each.
void registerFindActions(PageBridge& bridge);

}  // namespace qb
