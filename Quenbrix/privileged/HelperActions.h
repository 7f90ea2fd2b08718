#pragma once

#include <nlohmann/json.hpp>

#include "privileged/HelperStatus.h"
#include "shell/PageBridge.h"

namespace qb {

// "helperAct" (install, approve, ping, remove) for the running installation.
void registerHelperActions(PageBridge& bridge);
void registerHelperActions(PageBridge& bridge, HelperInstallation installation);

// The "maint" job "helper": builds the panel off the main thread and posts it
// as "helperResult".
void helperPanelJob(PageBridge& bridge);
void helperPanelJob(PageBridge& bridge, const HelperInstallation& installation);

// The helper panel for a status; pings the daemon when it is enabled.
nlohmann::json helperPanel(int status, const HelperInstallation& installation,
                           HelperConnection& helper);

// The administrator scripts behind install, approve and remove. Approving is
// writing the approving user's polkit rule and switching the socket on;
// removing takes the units, the polkit action and every approval away.
std::string installHelperScript(const HelperInstallation& installation);
std::string enableHelperScript(const HelperInstallation& installation);
std::string removeHelperScript();

// The polkit rule that lets `userName` run the helper's system jobs without a
// password from an active local session, and where it is written for `uid`.
std::string approvalRule(const std::string& userName);
std::string approvalRulePath(uid_t uid);

}  // namespace qb
