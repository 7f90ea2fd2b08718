#pragma once

#include <functional>
#include <memory>

#include "shell/PageBridge.h"
#include "uninstaller/UninstallModel.h"

namespace qb {

// Shows the uninstaller for a model: the GTK window in the app, a reporter in the harness.
using UninstallerPresenter = std::function<void(const std::shared_ptr<UninstallModel>&)>;

// The "maint" job "uninstall": one model per bridge, made on first use, its
// apps read afresh and shown on every opening.
void registerUninstallerActions(PageBridge& bridge, UninstallerPresenter present,
                                UninstallerEnvironment environment);
void registerUninstallerActions(PageBridge& bridge, UninstallerPresenter present);

}  // namespace qb
