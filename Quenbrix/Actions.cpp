/*
 * Hooks every subsystem's page actions onto one bridge by calling each register function in turn;
 * only the uninstaller's registration is given more than the bridge.
 */
#include "Actions.h"

#include "diskmap/DiskmapActions.h"
#include "leftovers/LeftoverActions.h"
#include "maintenance/MaintenanceActions.h"
#include "panels/backups/BackupsActions.h"
#include "panels/drivers/DriversActions.h"
#include "panels/security/SecurityActions.h"
#include "panels/startup/StartupActions.h"
#include "panels/updates/UpdatesActions.h"
#include "privileged/HelperActions.h"
#include "shell/ShellActions.h"
#include "tidy/TidyActions.h"
#include "volumes/VolumesActions.h"

namespace qb {

void registerAllActions(PageBridge& bridge, UninstallerPresenter presentUninstaller) {
    registerShellActions(bridge);
    registerDiskmapActions(bridge);
    registerLeftoverActions(bridge);
    registerTidyActions(bridge);
    registerHelperActions(bridge);
    registerDriversActions(bridge);
    registerSecurityActions(bridge);
    registerStartupActions(bridge);
    registerBackupsActions(bridge);
    registerVolumesActions(bridge);
    registerUpdatesActions(bridge);
    registerMaintenanceActions(bridge);
    // The presenter goes only to the uninstaller, and may be empty through the header's default.
    registerUninstallerActions(bridge, std::move(presentUninstaller));
}

}  // namespace qb
