#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ToolRunner.h"

namespace qb {

// One installed application, as the uninstaller lists it.
struct AppInfo {
    std::string path;          // its desktop entry, or the AppImage itself
    std::string name;          // what the entry calls it
    std::string bundleID;      // the desktop ID without ".desktop", or the Flatpak app ID
    std::string version;       // from the package manager; "" when unknown
    std::string source;        // "apt", "flatpak", "snap" or "local"
    std::string desktopId;     // "org.example.App.desktop"; "" for a bare AppImage
    std::string program;       // the base name of the program the entry starts
    std::string icon;          // the entry's Icon (a name or a path)
    std::string package;       // apt: the package; snap: the snap; flatpak: the app ID
    std::string flatpakRef;    // "app/<id>/<arch>/<branch>" when known
    std::string installation;  // flatpak: "user" or "system"
    std::string executable;    // the program's absolute path, when the entry names one
    bool systemEntry = false;  // read from a system-wide applications folder
    // Local apps only: what goes to the Trash (the entry, its AppImage, its /opt folder).
    std::vector<std::string> files;
};

// Where applications are found. Roots come in rising precedence: an entry of a
// later root replaces an entry of an earlier root with the same desktop ID.
struct InventoryRoots {
    enum class Kind { system, flatpakSystem, flatpakUser, snap, user };
    struct Root {
        std::string path;
        Kind kind;
    };
    std::vector<Root> entries;
    std::string appImages;  // ~/Applications
    std::string home;
};
InventoryRoots productInventoryRoots(const std::string& home, const std::string& dataHome);

// The raw entries, before any package manager is asked: every visible
// application entry with the later roots overriding, and every AppImage.
std::vector<AppInfo> readDesktopEntries(const InventoryRoots& roots);

// Parsers of the package managers' outputs (hand-checked against their documented formats).
// `dpkg-query -S <paths>`: path → package ("pkg: /path", "pkg1, pkg2: /path"; diversions skipped).
std::map<std::string, std::string> parseDpkgOwners(const std::string& output);
// `dpkg-query -W -f='${Package}\t${Version}\n'`: package → version.
std::map<std::string, std::string> parseDpkgVersions(const std::string& output);
// `snap list`: snap → version (header line skipped).
std::map<std::string, std::string> parseSnapList(const std::string& output);
// `flatpak info`: the "Ref:" and "Version:" fields.
struct FlatpakInfo {
    std::string ref;
    std::string version;
};
FlatpakInfo parseFlatpakInfo(const std::string& output);

// Fills `source`, `package`, `version`, `flatpakRef` from the package managers.
// A tool that is missing leaves the fields it would have filled empty; an entry
// whose owner can't be learnt stays "local".
void identifyPackages(std::vector<AppInfo>& apps, ToolRunner& tools);

// Everything together, sorted by name without regard to case; our own entry left out.
std::vector<AppInfo> installedApps(const InventoryRoots& roots, ToolRunner& tools);

}  // namespace qb
