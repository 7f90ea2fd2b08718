#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "panels/updates/Brew.h"
#include "panels/updates/SystemUpdates.h"
#include "shell/PageBridge.h"

namespace qb {

// Where the updates panel looks and keeps its record; the harness and tests
// point these at their own folders.
struct UpdatesSetup {
    updates::SystemTools systemTools;
    std::vector<std::string> brewCandidates;
    std::string recordFile;  // $XDG_STATE_HOME/quenbrix/brew-rollback.json
};

UpdatesSetup defaultUpdatesSetup(const std::string& home);

// The "maint" job "appupdates", "brewUpgrade", "brewRollback" and
// "openSoftware" (the desktop's software centre, from a fixed table).
void registerUpdatesActions(PageBridge& bridge);
void registerUpdatesActions(PageBridge& bridge, UpdatesSetup setup);

nlohmann::json updatesPanel(const updates::HealthResult& system, const updates::HealthResult& brew,
                            bool rollback);

// The software centres that can show system updates, tried in order.
struct SoftwareCentre {
    const char* path;
    std::vector<std::string> args;
};
const std::vector<SoftwareCentre>& softwareCentres();

}  // namespace qb
