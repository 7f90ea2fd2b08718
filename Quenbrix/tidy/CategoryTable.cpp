/*
 * Holds the compile-time table of tidy categories. Each row gives an id, a name, a title, a blurb,
 * flags, a size threshold and the Locations to search. Each Location pairs a search rule with a
 * base folder, a path and, for matching, a file pattern. Lookups go through categoryTable,
 * categoryOf by id or findCategory by name, and a static_assert ties each row's position to its
 * id. Two further lists feed the scan: folder names that count as app web caches, and credential
 * places that no category may offer, enter or enclose.
 */
#include "tidy/CategoryTable.h"

#include <array>

namespace qb {
namespace {

// Byte sizes used as the rows' thresholds. An item is kept only when it is strictly larger, so
// with kBig a 1000000-byte cache is left out and a 1000001-byte one is listed.
constexpr std::int64_t kBig = 1000000;
constexpr std::int64_t kWebCache = 5000000;
constexpr std::int64_t kLog = 200000;

using enum Base;
using enum Rule;

// An empty path means the base folder itself, so the first row lists every entry of the cache
// folder. Paths that the developer category names, such as "pip", are claimed by it and left out
// of this one.
constexpr std::array kCachePlaces{
    Location{entries, cache, ""},
    Location{flatpakCaches, home, ".var/app"},
};
// The "*" is expanded over every app folder under .var/app, and each app's config folder is then
// searched like the desktop config folder.
constexpr std::array kAppDataPlaces{
    Location{webCaches, config, ""},
    Location{webCaches, home, ".var/app/*/config"},
};
constexpr std::array kDeveloperPlaces{
    Location{path, cache, "pip"},
    Location{path, home, ".npm"},
    Location{path, cache, "yarn"},
    Location{path, cache, "go-build"},
    Location{path, home, ".cargo/registry/cache"},
    Location{path, home, ".gradle/caches"},
    Location{path, home, ".gradle/wrapper/dists"},
    Location{path, cache, "ms-playwright"},
    Location{path, cache, "puppeteer"},
    Location{path, cache, "electron"},
    Location{path, cache, "node-gyp"},
    Location{path, cache, "huggingface/hub"},
    Location{path, cache, "codex-runtimes"},
    Location{path, cache, "puccinialin"},
    Location{path, cache, "ccache"},
    Location{path, home, ".ccache"},
    Location{path, cache, "deno"},
};
constexpr std::array kHomebrewPlaces{
    Location{path, cache, "Homebrew"},
};
// The first row takes logs folders only from apps that also hold a web cache; the last takes names
// ending in ".old" in the xorg data folder.
constexpr std::array kLogPlaces{
    Location{appLogs, config, ""},
    Location{path, home, ".xsession-errors.old"},
    Location{matching, data, "xorg", "*.old"},
};
constexpr std::array kTrashPlaces{
    // Trashed items keep their names, so a trashed ".npm" is listed too.
    Location{everyEntry, trash, "files"},
};
constexpr std::array kDiagnosticPlaces{
    Location{crashReports, config, ""},
    Location{path, home, ".mozilla/firefox/Crash Reports"},
};
// System paths are absolute and are appended to the system root without an added slash.
constexpr std::array kSystemCachePlaces{
    Location{matching, system, "/var/cache/apt/archives", "*.deb"},
    Location{matching, system, "/var/cache/apt/archives/partial", "*.deb"},
    Location{path, system, "/var/cache/apt/pkgcache.bin"},
    Location{path, system, "/var/cache/apt/srcpkgcache.bin"},
    Location{entries, system, "/var/cache/PackageKit/downloads"},
};
constexpr std::array kSystemLogPlaces{
    Location{rotatedLogs, system, "/var/log"},
    Location{archivedJournals, system, "/var/log/journal"},
    Location{matching, system, "/var/crash", "*.crash"},
    Location{entries, system, "/var/lib/systemd/coredump"},
};
constexpr std::array kLanguagePlaces{
    Location{languages, system, "/usr/share/locale"},
    Location{languages, system, "/usr/share/man"},
    Location{languages, system, "/usr/share/help"},
};

// Rows must stay in CategoryId order, or rowsFollowIds fails the build. A zero threshold keeps any
// item larger than zero bytes.
constexpr std::array kCategories{
    Category{CategoryId::caches, "caches", "App & browser caches",
             "Re-downloaded automatically. Browsers and apps keep their caches here — usually "
             "the biggest win.",
             true, false, kBig, true, kCachePlaces},
    Category{CategoryId::appdata, "appdata", "App data caches",
             "Electron and Chromium-based apps keep their web cache in ~/.config, not in "
             "~/.cache — so most cleaners miss it. Logins and settings are never touched.",
             true, false, kWebCache, true, kAppDataPlaces},
    Category{CategoryId::dev, "dev", "Developer caches",
             "pip, npm, yarn, Go, Cargo, Gradle, Playwright/Puppeteer browsers. All rebuilt on "
             "demand.",
             true, false, kBig, false, kDeveloperPlaces},
    Category{CategoryId::brew, "brew", "Homebrew downloads",
             "Cached installers for formulae you already installed.", true, false, kBig, false,
             kHomebrewPlaces},
    Category{CategoryId::logs, "logs", "Logs",
             "Old logs that apps and the desktop session left behind.", true, false, kLog, true,
             kLogPlaces},
    Category{CategoryId::trash, "trash", "Trash",
             "Emptying this is what actually returns the space to the disk.", false, false, 0,
             false, kTrashPlaces},
    Category{CategoryId::diag, "diag", "Crash reports & diagnostics",
             "Crash reports apps keep after they quit unexpectedly. Only useful while you're "
             "chasing a specific crash.",
             true, false, kLog, false, kDiagnosticPlaces},
    Category{CategoryId::syscache, "syscache", "System package caches (admin)",
             "Downloaded package files and package-list caches in /var/cache. The package "
             "manager fetches them again when needed.",
             true, false, 0, false, kSystemCachePlaces},
    Category{CategoryId::syslogs, "syslogs", "System logs (admin)",
             "Rotated logs in /var/log, archived journal files and crash dumps. Diagnostic only; "
             "current logs are never touched.",
             true, false, 0, false, kSystemLogPlaces},
    Category{CategoryId::rootlang, "rootlang", "Unused system languages (admin)",
             "Translations installed for languages nobody on this computer uses. Package "
             "updates bring them back.",
             false, false, 0, false, kLanguagePlaces},
};

// Names are matched exactly and case-sensitively against folder names, and a matching folder is
// taken whole. The length written in the type must keep pace with the list.
constexpr std::array<std::string_view, 11> kAppCacheNames{
    "Cache",           "Code Cache",  "GPUCache",      "DawnCache",         "DawnGraphiteCache",
    "DawnWebGPUCache", "ShaderCache", "GrShaderCache", "GraphiteDawnCache", "component_crx_cache",
    "CachedData"};

// Any candidate equal to, inside, or holding one of these places is dropped from every category.
// For example, ~/.cache/huggingface, which holds the token file, is never offered.
constexpr std::array kCredentialPlaces{
    Location{path, home, ".npmrc"},
    Location{path, home, ".yarnrc"},
    Location{path, home, ".cargo/credentials.toml"},
    Location{path, home, ".cargo/credentials"},
    Location{path, home, ".gradle/gradle.properties"},
    Location{path, home, ".pypirc"},
    Location{path, home, ".netrc"},
    Location{path, home, ".docker/config.json"},
    Location{path, home, ".ssh"},
    Location{path, home, ".gnupg"},
    Location{path, home, ".mozilla/firefox/profiles.ini"},
    Location{path, cache, "huggingface/token"},
    Location{path, cache, "huggingface/stored_tokens"},
    Location{path, config, "pip/pip.conf"},
    Location{path, data, "keyrings"},
};

}  // namespace

std::span<const Category> categoryTable() {
    return kCategories;
}

// The table lists the categories in the order of their ids, so an id is its row.
constexpr bool rowsFollowIds() {
    for (std::size_t i = 0; i < kCategories.size(); ++i) {
        if (static_cast<std::size_t>(kCategories[i].id) != i) return false;
    }
    return true;
}
static_assert(rowsFollowIds());

const Category& categoryOf(CategoryId id) {
    // Indexes the row directly; this is correct only because of the compile-time check above.
    return kCategories[static_cast<std::size_t>(id)];
}

// A linear search by name that returns nullptr when no row has it.
const Category* findCategory(std::string_view name) {
    for (const auto& category : kCategories) {
        if (category.name == name) return &category;
    }
    return nullptr;
}

std::span<const std::string_view> appCacheNames() {
    return kAppCacheNames;
}

std::span<const Location> credentialPlaces() {
    return kCredentialPlaces;
}

}  // namespace qb
