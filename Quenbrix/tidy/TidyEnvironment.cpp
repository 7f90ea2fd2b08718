/*
 * Builds the cleanup's environment for the real system. The XDG folders come from the process
 * environment, with home-relative defaults, and the Trash sits under the app's data home. Process
 * names come from /proc, and the sizing functions come from the walker.
 */
#include "tidy/TidyEnvironment.h"

#include <cstdlib>
#include <thread>

#include "manifest/DeleteManifest.h"
#include "tidy/Languages.h"
#include "tidy/Running.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

// A missing lookup, an unset variable or a relative value gives `fallback`. Trailing slashes are
// stripped, but a lone "/" stays: "/data/cache//" becomes "/data/cache", while "cache" falls back.
std::string xdgFolder(const std::function<const char*(const char*)>& lookup, const char* variable,
                      const std::string& fallback) {
    const char* value = lookup ? lookup(variable) : nullptr;
    if (!value || value[0] != '/') return fallback;
    std::string folder = value;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

XdgFolders xdgFolders(const std::string& home,
                      const std::function<const char*(const char*)>& lookup) {
    return {xdgFolder(lookup, "XDG_CACHE_HOME", home + "/.cache"),
            xdgFolder(lookup, "XDG_CONFIG_HOME", home + "/.config"),
            xdgFolder(lookup, "XDG_DATA_HOME", home + "/.local/share"),
            xdgFolder(lookup, "XDG_STATE_HOME", home + "/.local/state")};
}

std::string TidyRoots::manifestFile() const {
    return manifestPath(xdg.state);
}

TidyRoots productRoots(const std::string& home,
                       const std::function<const char*(const char*)>& lookup) {
    TidyRoots roots;
    roots.home = home;
    roots.xdg = xdgFolders(home, lookup);
    // The default Trash under the XDG data folder; productEnvironment replaces it.
    roots.userTrash = roots.xdg.data + "/Trash";
    roots.temporary = xdgFolder(lookup, "TMPDIR", "/tmp");
    return roots;
}

TidyEnvironment productEnvironment(const std::string& home, const std::string& dataHome,
                                   std::function<std::vector<std::string>()> installedLocales) {
    TidyEnvironment env;
    const auto lookup = [](const char* name) { return std::getenv(name); };
    env.roots = productRoots(home, lookup);
    // The Trash the rest of the app moves things into is the one to list.
    env.roots.userTrash = dataHome + "/Trash";
    env.processNames = [] { return readProcessNames("/proc"); };
    env.preferredLanguages = preferredLanguagesFromEnvironment(lookup);
    env.installedLocales = std::move(installedLocales);
    env.folderSize = [](const std::string& path) { return folderSize(path); };
    env.itemSize = [](const std::string& path) { return itemSize(path); };
    env.itemSizes = [](const std::vector<std::string>& paths, unsigned width) {
        return itemSizes(paths, width);
    };
    // At least two threads, even when hardware_concurrency reports 0 or 1.
    env.width = std::max(2u, std::thread::hardware_concurrency());
    return env;
}

}  // namespace qb
