#pragma once

#include <nlohmann/json.hpp>

#include "panels/drivers/Drivers.h"
#include "shell/TidyBridge.h"

namespace qb {

// "maint" job "driveraudit" and "removeExt", looking at the running system.
void registerDriversActions(TidyBridge& bridge);
// The same, with the files below `root` and the tools at `paths`.
void registerDriversActions(TidyBridge& bridge, std::string root, DriverTools paths);

nlohmann::json driverPanel(const DriverInventory& inventory);

}  // namespace qb
