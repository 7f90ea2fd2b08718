#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/ToolRunner.h"

namespace qb {

// The daemon's state, numbered as the service manager elsewhere numbers it.
// On Linux: not registered = its systemd units are absent; requires approval =
// units installed but the socket not enabled; enabled = the socket is enabled;
// not found = this build has no helper program (or no systemd to run it).
namespace helper_status {
inline constexpr int kNotRegistered = 0;
inline constexpr int kEnabled = 1;
inline constexpr int kRequiresApproval = 2;
inline constexpr int kNotFound = 3;
}  // namespace helper_status

std::string statusLabel(int status);

inline constexpr const char* kSystemctl = "/usr/bin/systemctl";

// The query whose output parseSocketUnitState reads.
std::vector<std::string> socketStateQuery();

// Reads `systemctl show --property=LoadState,UnitFileState <unit>`: one
// "Name=value" line per property.
int parseSocketUnitState(std::string_view output);

// What this copy of the app ships and where it runs from.
struct HelperInstallation {
    std::string appProgram;     // the running app
    std::string installedApp;   // where an installed app lives (the only one the daemon serves)
    std::string helperProgram;  // "" when this build has none
    std::string unitsFolder;    // the shipped systemd units
    std::string policyFile;     // the shipped polkit action
    std::string userName;       // who approves: the user running the app
    uid_t userId = 0;
    // Whether the helper may be installed for this copy at all.
    bool inSystemLocation() const { return !appProgram.empty() && appProgram == installedApp; }
};

// The installation of the running program: the installed daemon, or the one
// built beside the app.
HelperInstallation currentHelperInstallation(const std::string& resources);

int probeHelperStatus(ToolRunner& tools, const HelperInstallation& installation);

}  // namespace qb
