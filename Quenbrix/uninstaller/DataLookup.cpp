/*
 * Finds the leftover data an app keeps in the user's home. It turns the app's identifiers into
 * lowercase lookup keys and matches them against entry names directly inside a fixed set of data
 * folders. lookupKeys drops keys that are too short or too generic, and any key that another
 * installed app also yields, so one app's removal cannot claim another app's folders. appData
 * lists each data folder once per key and keeps exact case-insensitive name matches, plus
 * autostart entries and user units named after the key. Every candidate must pass allowedDataPath
 * and an lstat check before it is added.
 */
#include "uninstaller/DataLookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

namespace qb {
namespace {

// Folds one byte at a time, so only ASCII letters change. The cast through unsigned char keeps
// bytes above 127 from reaching tolower as negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Folders every app shares: never one app's data, whatever its name.
constexpr std::array<const char*, 11> kSharedFolders{
    "applications", "icons", "trash", "flatpak", "autostart", "systemd",
    "keyrings",     "dconf", "mime",  "fonts",   "themes"};

// Words that name a vendor, a desktop or a runtime rather than one app.
constexpr std::array<const char*, 30> kGenericWords{
    "org",   "com",   "net",     "app",         "apps",      "application", "desktop", "gnome",
    "kde",   "xfce",  "mate",    "cinnamon",    "gtk",       "linux",       "snap",    "snapd",
    "env",   "bash",  "python3", "python",      "java",      "electron",    "wine",    "user",
    "local", "share", "default", "freedesktop", "canonical", "ubuntu"};

// Compares the folded name, so "Icons" and "ICONS" count as shared too.
bool isShared(const std::string& name) {
    const auto folded = lower(name);
    return std::find(kSharedFolders.begin(), kSharedFolders.end(), folded) != kSharedFolders.end();
}

// A folder that can't be opened yields an empty list, so a missing root simply contributes no
// matches. The sort makes the results independent of readdir order.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(folder.c_str());
    if (!stream) return names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

// lstat judges a symbolic link as itself, so a link whose target is gone still counts as present.
bool existsItself(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// "<key>" then ".", "-", "_" or "@", then anything, then `suffix`: the key's own
// autostart entry or unit, and not another app's whose name merely starts alike.
bool keyedFile(const std::string& name, const std::string& key, const std::string& suffix) {
    // Only `name` is folded, so `key` and `suffix` must already be lowercase, as appData supplies
    // them. Example with key "foo" and suffix ".desktop": "Foo.desktop" matches exactly,
    // "foo-bar.desktop" matches because '-' follows the key, and "foobar.desktop" fails because
    // 'b' follows it.
    const auto folded = lower(name);
    if (!folded.ends_with(suffix) || !folded.starts_with(key)) return false;
    if (folded.size() == key.size() + suffix.size()) return true;
    const char next = folded[key.size()];
    return next == '.' || next == '-' || next == '_' || next == '@';
}

// "org.example.App" has two dots and so three parts; a name without a dot has one part.
int dottedParts(const std::string& key) {
    return 1 + static_cast<int>(std::count(key.begin(), key.end(), '.'));
}

// The order set here is the order lookupKeys keeps: bundle ID first, then the package (only for
// snap and Flatpak sources), then the program and the display name.
std::vector<std::string> rawKeys(const AppInfo& app) {
    std::vector<std::string> keys{app.bundleID};
    if (app.source == "snap" || app.source == "flatpak") keys.push_back(app.package);
    keys.push_back(app.program);
    keys.push_back(app.name);
    return keys;
}

// Directly inside `folder`, and not one of the shared folders there.
bool directlyInside(const std::string& path, const std::string& folder) {
    // Requiring folder + "/" stops "/h/.configX/a" from passing as inside "/h/.config", and an
    // empty folder never matches. The rest must be one component, so "a/b" fails, and so do shared
    // names such as "autostart".
    if (folder.empty() || !path.starts_with(folder + "/")) return false;
    const auto rest = path.substr(folder.size() + 1);
    return !rest.empty() && rest.find('/') == std::string::npos && rest != "." && rest != ".." &&
           !isShared(rest);
}

}  // namespace

// The order follows the DataRoots fields: config, data, state, cache, flatpakData, snapData.
DataRoots productDataRoots(const std::string& home) {
    return {home + "/.config", home + "/.local/share", home + "/.local/state",
            home + "/.cache",  home + "/.var/app",     home + "/snap"};
}

bool isSharedFolderName(const std::string& name) {
    return isShared(name);
}

// Rejects keys under three characters, keys containing a slash or NUL, and keys made only of dots,
// such as "...".
bool acceptableKey(const std::string& key) {
    if (key.size() < 3 || key.find('/') != std::string::npos ||
        key.find('\0') != std::string::npos || key.find_first_not_of('.') == std::string::npos) {
        return false;
    }
    // The check is case-insensitive, so "GNOME" and "Icons" are rejected like their lowercase
    // forms.
    const auto folded = lower(key);
    if (std::find(kGenericWords.begin(), kGenericWords.end(), folded) != kGenericWords.end() ||
        isShared(folded)) {
        return false;
    }
    // "com.vendor" would claim every app of the vendor; a spaced name is not an identifier.
    if (key.find('.') != std::string::npos && key.find(' ') == std::string::npos &&
        dottedParts(key) < 3) {
        return false;
    }
    return true;
}

// Every other app's keys are gathered first, folded; then each of this app's keys survives only if
// it is acceptable and unclaimed. Apps are told apart by path, so `installed` may include the app
// itself. A key that repeats, such as a Flatpak's bundle ID equal to its package, is kept once, at
// its first position.
std::vector<std::string> lookupKeys(const AppInfo& app, const std::vector<AppInfo>& installed) {
    std::set<std::string> claimedByOthers;
    for (const auto& other : installed) {
        if (other.path == app.path) continue;
        for (const auto& key : rawKeys(other)) claimedByOthers.insert(lower(key));
    }
    std::vector<std::string> keys;
    for (const auto& key : rawKeys(app)) {
        const auto folded = lower(key);
        // acceptableKey gets the unfolded key; none of its tests depend on case.
        if (!acceptableKey(key) || claimedByOthers.contains(folded)) continue;
        if (std::find(keys.begin(), keys.end(), folded) == keys.end()) keys.push_back(folded);
    }
    return keys;
}

// First rejects any path containing "/../" or "/./". It then accepts one component directly under
// a root, or a .desktop file directly in autostart or a .service file directly in systemd/user.
// directlyInside refuses those last two because "autostart" and "systemd" are shared names.
bool allowedDataPath(const std::string& path, const DataRoots& roots) {
    if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos) {
        return false;
    }
    for (const auto* folder : {&roots.config, &roots.data, &roots.state, &roots.cache,
                               &roots.flatpakData, &roots.snapData}) {
        if (directlyInside(path, *folder)) return true;
    }
    const auto autostart = roots.config + "/autostart";
    const auto units = roots.config + "/systemd/user";
    // Example: "/h/.config/autostart/foo.desktop" gives the name "foo.desktop", rebuilds to the
    // same path and passes. "/h/.config/autostart/sub/foo.desktop" rebuilds to a different path
    // and fails.
    const auto name = path.substr(path.rfind('/') + 1);
    return (path == autostart + "/" + name && name.ends_with(".desktop")) ||
           (path == units + "/" + name && name.ends_with(".service"));
}

// For each key in turn, the folders are scanned in a fixed order, so the result is grouped by key.
// The extra "rc" pass catches a config file named key + "rc" directly in ~/.config.
std::vector<std::string> appData(const AppInfo& app, const std::vector<AppInfo>& installed,
                                 const DataRoots& roots) {
    std::vector<std::string> found;
    // A path reached through two keys or two folders is kept once, at its first position.
    const auto add = [&](const std::string& path) {
        if (allowedDataPath(path, roots) && existsItself(path) &&
            std::find(found.begin(), found.end(), path) == found.end()) {
            found.push_back(path);
        }
    };
    const auto matching = [&](const std::string& folder, const std::string& key,
                              const std::string& suffix = "") {
        for (const auto& name : namesIn(folder)) {
            // The whole folded name must equal the key: "gimp" matches "GIMP" but not "gimp-2.10".
            if (lower(name) == key + suffix) add(folder + "/" + name);
        }
    };
    for (const auto& key : lookupKeys(app, installed)) {
        matching(roots.data, key);
        matching(roots.cache, key);
        matching(roots.config, key);
        matching(roots.config, key, "rc");
        matching(roots.flatpakData, key);
        matching(roots.snapData, key);
        matching(roots.state, key);
        for (const auto& name : namesIn(roots.config + "/autostart")) {
            if (keyedFile(name, key, ".desktop")) add(roots.config + "/autostart/" + name);
        }
        for (const auto& name : namesIn(roots.config + "/systemd/user")) {
            if (keyedFile(name, key, ".service")) add(roots.config + "/systemd/user/" + name);
        }
    }
    return found;
}

}  // namespace qb
