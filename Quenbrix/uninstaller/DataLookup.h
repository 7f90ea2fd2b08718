#pragma once

#include <string>
#include <vector>

#include "uninstaller/Inventory.h"

namespace qb {

// The folders of the home where applications keep their data. An app's data is
// only ever looked for directly inside them.
struct DataRoots {
    std::string config;       // ~/.config
    std::string data;         // ~/.local/share
    std::string state;        // ~/.local/state
    std::string cache;        // ~/.cache
    std::string flatpakData;  // ~/.var/app
    std::string snapData;     // ~/snap
};
DataRoots productDataRoots(const std::string& home);

// Folders every app shares ("applications", "icons", "autostart", …), never one app's data.
bool isSharedFolderName(const std::string& name);

// Whether a lookup key may name an app's folders: long enough, a single plain
// name, not a generic vendor or desktop word, not a shared folder's name, and,
// for a dotted identifier, at least three parts.
bool acceptableKey(const std::string& key);

// The app's keys (its ID, its package, its program, its name), minus the ones
// that aren't acceptable and the ones another installed app also answers to.
std::vector<std::string> lookupKeys(const AppInfo& app, const std::vector<AppInfo>& installed);

// Whether `path` may be offered as an app's data: strictly below one of the
// allowed folders, and not one of the shared folders there (except an
// autostart entry or a user unit directly inside them).
bool allowedDataPath(const std::string& path, const DataRoots& roots);

// The data an app left in the home: existing items, each judged by its own path
// (a link is offered as the link), without duplicates, in key order.
std::vector<std::string> appData(const AppInfo& app, const std::vector<AppInfo>& installed,
                                 const DataRoots& roots);

}  // namespace qb
