#include "Actions.h"

#include "diskmap/DiskmapActions.h"
#include "maintenance/MaintenanceActions.h"
#include "privileged/HelperActions.h"
#include "shell/ShellActions.h"
#include "tidy/TidyActions.h"

namespace qb {

void registerAllActions(TidyBridge& bridge, UninstallerPresenter presentUninstaller) {
    registerShellActions(bridge);
    registerDiskmapActions(bridge);
    registerTidyActions(bridge);
    registerHelperActions(bridge);
    registerMaintenanceActions(bridge);
    registerUninstallerActions(bridge, std::move(presentUninstaller));
}

}  // namespace qb
