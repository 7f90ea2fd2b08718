#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qb {

// Which folder a location is written relative to.
enum class Base {
    home,    // the home folder
    cache,   // $XDG_CACHE_HOME
    config,  // $XDG_CONFIG_HOME
    data,    // $XDG_DATA_HOME
    trash,   // the freedesktop home Trash
    system,  // an absolute system path ("/var/…", "/usr/…")
};

// How a location turns into items.
enum class Rule {
    path,              // the path itself, when it exists and is no link
    entries,           // each entry of the folder (dot-names skipped)
    everyEntry,        // each entry of the folder, dot-names included
    matching,          // each entry of the folder whose name matches `pattern` (fnmatch)
    flatpakCaches,     // <folder>/<id>/cache for each app id, named after the id
    webCaches,         // web-engine cache folders inside each app folder, at most four levels down
    appLogs,           // "logs" or "Logs" of each app folder that also holds a web-engine cache
    crashReports,      // "Crash Reports" and "Crashpad" within two levels of each app folder
    rotatedLogs,       // rotated log files in the folder and its subfolders, one level deep
    archivedJournals,  // archived journal files in each subfolder of the folder
    languages,         // language folders outside the keep set
};

// One place a category looks. A "*" component in `path` stands for every real
// folder at that level (".var/app/*/config": each Flatpak app's config folder).
struct Location {
    Rule rule;
    Base base;
    std::string_view path;
    std::string_view pattern = {};
};

// The cleanup categories. Inside the app they are these; the page and the
// manifest name them by `Category::name`, read back once where a message arrives.
enum class CategoryId {
    caches,
    appdata,
    dev,
    brew,
    logs,
    trash,
    diag,
    syscache,
    syslogs,
    rootlang
};

struct Category {
    CategoryId id;
    std::string_view name;  // "caches", "trash", …
    std::string_view title;
    std::string_view blurb;
    bool on = true;              // chosen for cleaning by default
    bool toTrash = false;        // always to the Trash, whatever the clean's mode
    std::int64_t threshold = 0;  // items strictly larger than this are kept
    bool noteRunning = false;    // entries of running apps become notes
    std::span<const Location> places;
};

// Every category, in the order of the scan's answer; the three that need an
// administrator come last ("syscache", "syslogs", "rootlang").
std::span<const Category> categoryTable();
const Category& categoryOf(CategoryId id);
// The category a page or manifest name stands for; nothing for a name no category has.
const Category* findCategory(std::string_view name);
inline std::string_view categoryName(CategoryId id) {
    return categoryOf(id).name;
}
// The categories only a deep scan has and only an administrator can clean.
inline bool isAdminCategory(CategoryId id) {
    return id == CategoryId::syscache || id == CategoryId::syslogs || id == CategoryId::rootlang;
}

// Folder names that count as a web engine's cache inside an app folder.
std::span<const std::string_view> appCacheNames();

// Places that hold logins, tokens or settings: no offered item may be or contain one.
std::span<const Location> credentialPlaces();

// The dpkg front-end lock: while it is held, the package caches are left alone.
inline constexpr std::string_view kPackageManagerLock = "/var/lib/dpkg/lock-frontend";

}  // namespace qb
