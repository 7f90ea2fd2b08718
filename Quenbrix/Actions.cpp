#include "Actions.h"

#include "diskmap/DiskmapActions.h"
#include "panels/drivers/DriversActions.h"
#include "panels/security/SecurityActions.h"
#include "panels/backups/BackupsActions.h"
#include "panels/startup/StartupActions.h"
#include "privileged/HelperActions.h"
#include "shell/ShellActions.h"
#include "tidy/TidyActions.h"

namespace qb {

void registerAllActions(TidyBridge& bridge) {
    registerShellActions(bridge);
    registerDiskmapActions(bridge);
    registerTidyActions(bridge);
    registerHelperActions(bridge);
    registerDriversActions(bridge);
    registerSecurityActions(bridge);
    registerStartupActions(bridge);
    registerBackupsActions(bridge);
}

}  // namespace qb
