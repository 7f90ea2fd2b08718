#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qb {

// Where the deep clean keeps what it moved aside until it is emptied. The
// maintenance jobs and the restore tool name the same folder.
inline constexpr const char* kDeleteMeFolder = "/var/lib/quenbrix/delete-me";

// The user's XDG base folders, each absolute, with the usual defaults below the home.
struct XdgFolders {
    std::string cache;   // $XDG_CACHE_HOME or ~/.cache
    std::string config;  // $XDG_CONFIG_HOME or ~/.config
    std::string data;    // $XDG_DATA_HOME or ~/.local/share
    std::string state;   // $XDG_STATE_HOME or ~/.local/state
};
// A variable counts only when it holds an absolute path, as the base-directory rules say.
XdgFolders xdgFolders(const std::string& home,
                      const std::function<const char*(const char*)>& lookup);

// Every place the cleanup reads or writes, so tests can run it on a fixture
// home and a fixture system tree.
struct TidyRoots {
    std::string home;  // the user's home folder, no trailing slash
    XdgFolders xdg;
    std::string userTrash;  // the freedesktop home Trash ("files" and "info" inside)
    std::string system;     // prefix of every system path ("" on the real system)
    std::string deleteMe = kDeleteMeFolder;
    uid_t systemOwner = 0;           // who must own the delete-me folder and its parent
    std::string temporary = "/tmp";  // the administrator scripts' list files
    std::string proc = "/proc";      // running processes and the locks they hold

    std::string inHome(const std::string& relative) const { return home + "/" + relative; }
    // A system location such as "/var/log" under the system prefix.
    std::string inSystem(const std::string& absolute) const { return system + absolute; }
    // Our own files live in the XDG folders, never under ~/Library.
    std::string ownCache() const { return xdg.cache + "/quenbrix"; }
    std::string ownState() const { return xdg.state + "/quenbrix"; }
    std::string sealCacheFile() const { return ownCache() + "/tidy-seal-cache.json"; }
    std::string manifestFile() const;
};

// Roots on the real system for `home`, the XDG variables read through `lookup`.
TidyRoots productRoots(const std::string& home,
                       const std::function<const char*(const char*)>& lookup);

struct TidyEnvironment {
    TidyRoots roots;
    // Names of the running processes (see readProcessNames).
    std::function<std::vector<std::string>()> processNames;
    // The user's preferred languages, most wanted first (see preferredLanguagesFromEnvironment).
    std::vector<std::string> preferredLanguages;
    // Locales installed on the system ("locale -a"); read when a deep scan needs them.
    std::function<std::vector<std::string>()> installedLocales;
    // Allocated size below a folder, and of any item by its kind.
    std::function<std::int64_t(const std::string&)> folderSize;
    std::function<std::int64_t(const std::string&)> itemSize;
    // itemSize of many items by one pool of `width` walkers; when unset, one itemSize each.
    std::function<std::vector<std::int64_t>(const std::vector<std::string>&, unsigned width)>
        itemSizes;
    unsigned width = 2;  // threads that measure candidates side by side
};

// The real system: /proc, the locale environment, the real sizing walker.
// `installedLocales` runs "locale -a" (see readInstalledLocales).
TidyEnvironment productEnvironment(const std::string& home, const std::string& dataHome,
                                   std::function<std::vector<std::string>()> installedLocales);

}  // namespace qb
