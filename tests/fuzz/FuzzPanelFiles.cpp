// Fuzz target: any bytes as the files and tool outputs the startup and backups
// screens read: unit files, desktop entries, dpkg/apt/os-release/systemctl
// output, Timeshift's config and snapshot info, its and snapper's listings,
// and the mount tables (the backups screen's and the Trash emptier's). Every
// parser must cope with whatever is there.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "maintenance/EmptyFolder.h"
#include "panels/backups/Backups.h"
#include "panels/startup/StartupItems.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace qb;
    startup::parseUnit(text);
    startup::parseDesktopEntry(text);
    startup::parseDpkgOwners(text);
    startup::parseAptOrigins(text);
    startup::parseAptPackageSources(text);
    startup::parseOsReleaseIds(text);
    startup::parseSystemctlShow(text);
    backups::parseTimeshiftConfig(text);
    backups::parseSnapshotInfo(text, "2026-01-31_23-59-59");
    backups::parseTimeshiftList(text);
    backups::parseSnapperList(text);
    backups::parseMounts(text);
    parseMountPoints(std::string(text));
    return 0;
}
