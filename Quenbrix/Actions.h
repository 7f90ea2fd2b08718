#pragma once

#include "shell/PageBridge.h"
#include "uninstaller/UninstallerActions.h"

namespace qb {

// Every page action the application answers, from every subsystem.
// `presentUninstaller` shows the uninstaller when the page opens it.
void registerAllActions(PageBridge& bridge, UninstallerPresenter presentUninstaller = {});

}  // namespace qb
