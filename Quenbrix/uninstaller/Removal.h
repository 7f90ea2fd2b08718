#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/AdminShell.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/HelperConnection.h"
#include "platform/ToolRunner.h"
#include "platform/Trash.h"
#include "uninstaller/DataLookup.h"
#include "uninstaller/Inventory.h"
#include "uninstaller/RunningApps.h"

namespace qb {

// What `apt-get -s remove` says it would do.
struct AptPreview {
    bool ok = false;                     // the simulation ran and found the package
    std::vector<std::string> removed;    // every package it would remove, the asked one included
    std::vector<std::string> essential;  // those the system can't do without
    std::string error;                   // apt's own words when !ok
};
AptPreview parseAptSimulation(const ToolResult& result);
AptPreview previewAptRemoval(ToolRunner& tools, const std::string& package);

// Package and app names as the package managers allow them; anything else
// never reaches a command line.
bool validPackageName(const std::string& source, const std::string& name);

// Where administrator moves may reach: an app folder directly in /opt, an item
// directly in ~/Applications, an entry directly in /usr/local/share/applications,
// and the app data folders.
bool uninstallAllowed(const std::string& path, const std::string& home, const DataRoots& roots);

// An existing item whose folder we may not change.
bool lacksPermission(const std::string& path);

// Everything the removal needs from the world, each replaceable in tests.
struct RemovalContext {
    std::string home;
    std::string dataHome;  // the home Trash is <dataHome>/Trash
    uid_t uid = 0;
    gid_t gid = 0;
    DataRoots data;
    ToolRunner& tools;
    AdminShell& admin;
    HelperConnection& helper;
    Trash& trash;
    Alerts& alerts;
    const Clock& clock;
    RunningApps& running;
    std::function<std::int64_t(const std::string&)> itemSize;
    // Waits between checks on apps asked to quit; tests make it instant.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Whether an item that wouldn't move failed for lack of permission (only
    // those go to the helper or the administrator prompt).
    std::function<bool(const std::string&)> needsRoot = lacksPermission;
    // The delete log; "" is the user's own (see defaultManifestFile).
    std::string manifest = {};
};

// One app the user confirmed, with the data that goes with it.
struct RemovalRequest {
    AppInfo app;
    std::vector<std::string> data;  // empty unless the user chose to remove data
};

struct RemovalReport {
    int appsRemoved = 0;                // apps whose package was removed or whose files all went
    int trashedApps = 0;                // of those, removed by moving files to the Trash
    std::int64_t bytes = 0;             // moved to the Trash (reclaimable)
    int leftNoPassword = 0;             // items left because the prompt was skipped or dismissed
    int leftRefused = 0;                // items the system wouldn't move
    int leftRunning = 0;                // items of apps still running after the wait
    std::vector<std::string> problems;  // a package manager's or helper's own words
};

// Asks running apps to quit, removes packages through their manager, moves
// files to the Trash, and hands items that need root to the helper or the
// administrator prompt. Every outcome is written to the delete log.
RemovalReport removeApps(const RemovalContext& context,
                         const std::vector<RemovalRequest>& requests);

// The toast for one run.
std::string removalToast(const std::vector<RemovalRequest>& requests, const RemovalReport& report);

}  // namespace qb
