#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "panels/startup/StartupItems.h"
#include "shell/PageBridge.h"

namespace qb {

// The "maint" job "startupitems", "disableStartup" and "deleteStartup".
void registerStartupActions(PageBridge& bridge);
void registerStartupActions(PageBridge& bridge, startup::Roots roots);

// The panel for a scan.
nlohmann::json startupPanel(const std::vector<startup::Item>& items);

// The request as the page sent it, when it is well-formed: a label and path
// that are safe to quote, the path directly in (or in a ".wants" folder of)
// one of the scanned folders. Scope and app are taken from the fresh scan.
struct StartupRequest {
    std::string label;
    std::string path;
};
std::optional<StartupRequest> readStartupRequest(const Payload& payload,
                                                 const startup::Roots& roots);

}  // namespace qb
