#pragma once

#include <nlohmann/json.hpp>

#include "panels/drivers/Drivers.h"
#include "shell/PageBridge.h"

namespace qb {

// "maint" job "driveraudit" and "removeExt", looking at the running system.
void registerDriversActions(PageBridge& bridge);
// The same, with the files below `root` and the tools at `paths`.
void registerDriversActions(PageBridge& bridge, std::string root, DriverTools paths);

nlohmann::json driverPanel(const DriverInventory& inventory);

}  // namespace qb
