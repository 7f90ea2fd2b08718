#pragma once

#include <nlohmann/json.hpp>

#include "panels/security/Security.h"
#include "shell/PageBridge.h"

namespace qb {

// "maint" job "securityposture" and "securitySettings", on the running system.
void registerSecurityActions(PageBridge& bridge);
// The same, with the files below `root` and the tools at `paths`.
void registerSecurityActions(PageBridge& bridge, std::string root, SecurityTools paths);

nlohmann::json securityPanel(const std::vector<SecurityLine>& lines);

}  // namespace qb
