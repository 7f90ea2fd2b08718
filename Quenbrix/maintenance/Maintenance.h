#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/AdminShell.h"
#include "platform/HelperConnection.h"
#include "platform/ToolRunner.h"

namespace qb {

// The outcome of one maintenance job, before it becomes an answer.
struct JobOutcome {
    bool ok = false;
    std::string message;
};

// Every place and fact of this machine the maintenance jobs look at, so tests
// run them on a fixture home with scripted tools.
struct MaintenanceEnvironment {
    std::string home;            // no trailing slash
    std::string dataHome;        // $XDG_DATA_HOME (the home Trash, applications, mime)
    std::string cacheHome;       // $XDG_CACHE_HOME (thumbnails)
    std::string resources;       // the app's resource folder, "" when missing
    std::string currentDesktop;  // $XDG_CURRENT_DESKTOP
    uid_t uid = 0;
    std::function<std::vector<std::string>()> processNames;
    std::function<std::vector<std::string>()> mountPoints;
    std::function<bool(const std::string&)> isExecutable;
};

// The real machine: the XDG variables, /proc, access(X_OK).
MaintenanceEnvironment productMaintenanceEnvironment(const std::string& home,
                                                     const std::string& dataHome,
                                                     const std::string& resources);

// "openwith": rebuilds the user's desktop-entry and MIME caches.
JobOutcome rebuildOpenWith(const MaintenanceEnvironment& env, ToolRunner& tools);

// Which DNS cache runs here, as the command that flushes it.
struct DnsFlush {
    std::string tool;
    std::vector<std::string> args;
};
std::optional<DnsFlush> findDnsCache(const MaintenanceEnvironment& env, ToolRunner& tools);
// "flushdns": flushes whichever cache runs; with none, there is nothing to do.
JobOutcome flushDns(const MaintenanceEnvironment& env, ToolRunner& tools);

// "quicklook": empties every size folder of the thumbnail cache.
JobOutcome resetThumbnails(const MaintenanceEnvironment& env);

// The file manager (and the panel, where restarting it is harmless) of one desktop.
struct FileManagerRestart {
    std::string fileManager;         // quits; the desktop starts it again on demand
    std::vector<std::string> panel;  // tool then arguments; empty: leave the panel be
};
std::optional<FileManagerRestart> fileManagerFor(const std::string& currentDesktop);
// "finderdock": done when the file manager or the panel restarted.
JobOutcome restartFileManager(const MaintenanceEnvironment& env, ToolRunner& tools);

// "deepmaint": the system's own cleanup jobs, through the helper first.
inline constexpr const char* kDeepMaintenanceDone =
    "Ran the system's maintenance jobs, wrote cached data to disk and flushed DNS";
// The units of the system's periodic cleanup that exist on this machine.
std::vector<std::string> presentMaintenanceUnits(ToolRunner& tools);
// One administrator command line whose exit status is that of its first step.
std::string deepMaintenanceScript(const std::vector<std::string>& units,
                                  const std::optional<DnsFlush>& dns);
JobOutcome runDeepMaintenance(const MaintenanceEnvironment& env, ToolRunner& tools,
                              HelperConnection& helper, AdminShell& admin);

// "emptytrash": the home Trash and this user's Trash on every mounted volume.
std::vector<std::string> trashFolders(const MaintenanceEnvironment& env);
JobOutcome emptyTrashes(const MaintenanceEnvironment& env);

// The restore tool among the resources, "" when this build has none.
std::string restoreToolPath(const MaintenanceEnvironment& env);
// How to start the restore tool in a terminal: the terminal, then its
// arguments (the tool and its option as separate words); nothing without one.
std::optional<std::vector<std::string>> restoreToolCommand(const MaintenanceEnvironment& env,
                                                           const std::string& tool,
                                                           const std::string& option);

}  // namespace qb
