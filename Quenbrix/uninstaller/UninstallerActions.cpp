/*
 * Registers the "uninstall" job: every run reuses one model made on the first run, rereads its
 * apps with open() and hands it to the presenter, if one is set. The short form fills in the
 * product environment from the bridge's services.
 */
#include "uninstaller/UninstallerActions.h"

namespace qb {

void registerUninstallerActions(PageBridge& bridge, UninstallerPresenter present,
                                UninstallerEnvironment environment) {
    // A shared cell rather than the model itself, so that each copy of the handler fills it once
    // and keeps it for later runs.
    auto model = std::make_shared<std::shared_ptr<UninstallModel>>();
    bridge.handleJob("uninstall",
                     [model, present = std::move(present), environment = std::move(environment)](
                         PageBridge& b, const Payload&) {
                         if (!*model) *model = UninstallModel::create(b.services(), environment);
                         (*model)->open();
                         if (present) present(*model);
                     });
}

void registerUninstallerActions(PageBridge& bridge, UninstallerPresenter present) {
    registerUninstallerActions(bridge, std::move(present),
                               productUninstallerEnvironment(bridge.services()));
}

}  // namespace qb
