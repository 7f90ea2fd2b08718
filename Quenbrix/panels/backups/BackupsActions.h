#pragma once

#include <nlohmann/json.hpp>

#include "panels/backups/Backups.h"
#include "shell/PageBridge.h"

namespace qb {

// The "maint" job "timemachine", "tmThin" and "tmAction".
void registerBackupsActions(PageBridge& bridge);
void registerBackupsActions(PageBridge& bridge, backups::Roots roots);

nlohmann::json backupsPanel(const backups::Status& status);

// One command line for the administrator shell: the tool, then each argument quoted.
std::string adminLine(const std::string& tool, const std::vector<std::string>& args);

}  // namespace qb
