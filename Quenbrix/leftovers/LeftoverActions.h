#pragma once

#include <sys/types.h>

#include <string>

#include "shell/PageBridge.h"
#include "uninstaller/Inventory.h"

namespace qb {

// Where the leftover finder looks and who it acts for.
struct LeftoverEnvironment {
    std::string systemRoot;  // "" on a real machine; the system folders sit below it
    uid_t uid = 0;
    gid_t gid = 0;
    InventoryRoots inventory;  // where installed apps are read from
    std::string manifest;      // the delete log; "" is the user's own
};
LeftoverEnvironment productLeftoverEnvironment(const Services& services);

// "daLeftovers" and "daLeftoverTrash". The hits of the last answer are kept
// here: only those, found again by a fresh search, are ever moved.
void registerLeftoverActions(PageBridge& bridge, LeftoverEnvironment environment);
void registerLeftoverActions(PageBridge& bridge);

}  // namespace qb
