#pragma once

#include "maintenance/Maintenance.h"
#include "shell/PageBridge.h"
#include "tidy/TidyEnvironment.h"

namespace qb {

// The maintenance jobs of the "maint" message: the quick fixes, deep
// maintenance, emptying the Trash and the delete-me folder, the restore tool
// and the delete log. Each answers "maintResult".
void registerMaintenanceActions(PageBridge& bridge, MaintenanceEnvironment environment,
                                TidyRoots roots);
void registerMaintenanceActions(PageBridge& bridge);

}  // namespace qb
