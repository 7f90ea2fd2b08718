#pragma once

// Pending updates of the system's package sources: apt, Flatpak (per-user and
// system-wide), Snap and firmware through fwupd. Installing them is left to
// the desktop's software centre.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panels/updates/Health.h"
#include "platform/ToolRunner.h"

namespace qb::updates {

// Each parser reads one tool's standard output; lines it doesn't recognise
// whole are skipped.
std::vector<DetailLine> parseAptUpgradable(std::string_view out);
std::vector<DetailLine> parseFlatpakUpdates(std::string_view out, std::string_view scope);
std::vector<DetailLine> parseSnapRefreshList(std::string_view out);
// Nothing when the text is not fwupd's JSON.
std::optional<std::vector<DetailLine>> parseFwupdUpdates(std::string_view out);

// Where the tools live; tests and the harness answer these invocations.
struct SystemTools {
    std::string pkcon = "/usr/bin/pkcon";
    std::string apt = "/usr/bin/apt";
    std::string flatpak = "/usr/bin/flatpak";
    std::string snap = "/usr/bin/snap";
    std::string fwupdmgr = "/usr/bin/fwupdmgr";
};

// Asks every source that is installed. A source that is missing is simply
// not asked; an answer nobody could read is an error, not "up to date".
HealthResult checkSystemUpdates(ToolRunner& tools, const SystemTools& where = {});

}  // namespace qb::updates
