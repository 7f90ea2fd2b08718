#pragma once

#include <nlohmann/json.hpp>

#include "privileged/HelperStatus.h"
#include "shell/TidyBridge.h"

namespace qb {

// "helperAct" (install, approve, ping, remove) for the running installation.
void registerHelperActions(TidyBridge& bridge);
void registerHelperActions(TidyBridge& bridge, HelperInstallation installation);

// The "maint" job "helper": builds the panel off the main thread and posts it
// as "helperResult".
void helperPanelJob(TidyBridge& bridge);
void helperPanelJob(TidyBridge& bridge, const HelperInstallation& installation);

// The helper panel for a status; pings the daemon when it is enabled.
nlohmann::json helperPanel(int status, const HelperInstallation& installation,
                           HelperConnection& helper);

// The administrator scripts behind install, approve and remove.
std::string installHelperScript(const HelperInstallation& installation);
std::string enableHelperScript();
std::string removeHelperScript();

}  // namespace qb
