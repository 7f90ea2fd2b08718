/*
 * Finds what a removed application left behind. leftoverLocations lists the folders to scan.
 * leftoverNeedles widens the search term with distinctive reverse-DNS vendor names found next to
 * it, and findLeftovers matches each direct entry of every location against those needles. A
 * candidate is dropped when it is an AppImage in a residual folder, a platform file, a name
 * containing "quenbrix", a folder that holds a searched location, a name an installed app answers
 * to (installedKeys feeds belongsToInstalled), or a system path the packageOwned callback claims.
 * The remaining hits get a size, an owner flag and a safety level, and come back largest first.
 */
#include "leftovers/Leftovers.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "diskmap/FileOps.h"
#include "diskmap/Safety.h"
#include "uninstaller/DataLookup.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// findLeftovers also compares location.cat with this string, so the residual label and the
// AppImage rule depend on the same text.
constexpr const char* kResidual = "Application (residual folder)";

// The reverse-DNS words that never single out one vendor.
constexpr std::array<std::string_view, 26> kGenericVendorWords{
    "apple", "com",  "org",      "net",   "io",  "co",          "google", "microsoft", "adobe",
    "app",   "apps", "software", "inc",   "ltd", "gmbh",        "corp",   "dev",       "www",
    "macos", "osx",  "linux",    "gnome", "kde", "freedesktop", "ubuntu", "debian"};

// Code hosts: "io.github.<owner>.<App>" names its owner third, not second.
constexpr std::array<std::string_view, 6> kCodeHosts{"github",   "gitlab",    "sourceforge",
                                                     "codeberg", "bitbucket", "launchpad"};

// The comparison is exact and whole-word, so the word must already be lower case, as the pieces in
// leftoverNeedles are.
bool isCodeHost(std::string_view word) {
    return std::find(kCodeHosts.begin(), kCodeHosts.end(), word) != kCodeHosts.end();
}

// folder is true only for a real directory; entriesOf reads d_type or lstat, so a link to a folder
// stays false.
struct Entry {
    std::string name;
    bool folder = false;
};

// The entries of a folder sorted by name; none when it can't be read.
std::vector<Entry> entriesOf(const std::string& folder) {
    std::vector<Entry> entries;
    DIR* stream = ::opendir(folder.c_str());
    if (!stream) return entries;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // DT_DIR is reported only for real directories, so a link to a folder counts as a file
        // here.
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems leave d_type unset; lstat then decides, and a failed lstat counts as
        // not a folder.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFolder = ::lstat(joinPath(folder, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        entries.push_back({name, isFolder});
    }
    ::closedir(stream);
    // Sorting by name gives every scan the same entry order, and findLeftovers' stable sort keeps
    // that order for equal sizes.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

bool counts(const LeftoverLocation& location, const std::string& name) {
    // In the home only dot entries count, and the size check leaves out a bare "."; for example
    // ".foo" counts and "foo" does not.
    return !location.dotEntriesOnly || (name.size() > 1 && name[0] == '.');
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Splits on every separator and keeps empty pieces: "a..b" gives "a", "" and "b", and text
    // without the separator gives one piece, the whole text.
    while (true) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// A folder's whole name is its ID ("org.example.App"); a file's last suffix is
// its kind (".desktop", ".service", ".conf") and says nothing of the vendor.
std::string identifierPart(const std::string& lowered, bool folder) {
    auto stem = lowered;
    // The leading dot is dropped first, so ".com.vendor.App" is read as "com.vendor.App".
    if (!stem.empty() && stem[0] == '.') stem.erase(0, 1);
    if (!folder) {
        const auto dot = stem.rfind('.');
        // For example, the file "org.vendor.app.desktop" becomes "org.vendor.app", while a folder
        // of that name keeps all three words.
        if (dot != std::string::npos && dot > 0) stem.erase(dot);
    }
    return stem;
}

bool matchesAny(const std::string& lowered, const std::vector<std::string>& needles) {
    return std::any_of(needles.begin(), needles.end(), [&](const std::string& needle) {
        // This is a plain substring test, so the needle "vendor" also hits "myvendorapp"; the
        // needles and the name are both lower case.
        return lowered.find(needle) != std::string::npos;
    });
}

// Our own files, and the desktop platform's (portals, runtimes, D-Bus
// services), are never anybody's leftovers.
bool platformOrOwn(const std::string& lowered) {
    return lowered.starts_with("org.freedesktop.") || lowered.find("quenbrix") != std::string::npos;
}

// A searched folder, or one that holds a searched folder (~/.config holds
// ~/.config/autostart): taking it would take far more than one app's things.
bool holdsALocation(const std::string& path, const std::vector<LeftoverLocation>& locations) {
    return std::any_of(locations.begin(), locations.end(), [&](const LeftoverLocation& location) {
        // The trailing slash in the test makes "/home/u/.local" hold "/home/u/.local/share", while
        // "/home/u/.loc" holds nothing.
        return location.folder == path || location.folder.starts_with(path + "/");
    });
}

bool insideHome(const std::string& path, const std::string& home) {
    // With an empty home, every hit counts as a system path and is passed to packageOwned.
    return !home.empty() && path.starts_with(home + "/");
}

uid_t ownerOf(const std::string& path, uid_t fallback) {
    struct stat info {};
    // lstat reads the owner of a link itself. When lstat fails, the fallback is returned;
    // findLeftovers passes the searching uid, so such a hit is not marked root.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : fallback;
}

}  // namespace

std::vector<LeftoverLocation> leftoverLocations(const std::string& home,
                                                const std::string& systemRoot) {
    // With systemRoot "" this gives "/opt"; with "/tmp/t" it gives "/tmp/t/opt". Home folders
    // never get the prefix.
    const auto sys = [&](const char* folder) { return systemRoot + folder; };
    // This order is the search order. A path reached from two locations keeps the label of the
    // first. The home is the only location limited to dot entries.
    return {
        {kResidual, sys("/opt")},
        {kResidual, home + "/Applications"},
        {kResidual, home + "/.local/opt"},
        {"Application support", home + "/.local/share"},
        {"Application support", sys("/usr/local/share")},
        {"Application support", sys("/var/lib")},
        {"Caches", home + "/.cache"},
        {"Caches", sys("/var/cache")},
        {"Preferences", home + "/.config"},
        {"Preferences", sys("/etc")},
        {"Preferences", home, true},
        {"Containers", home + "/.var/app"},
        {"Containers", home + "/snap"},
        {"Saved state", home + "/.local/state"},
        {"Logs", sys("/var/log")},
        {"Startup item", home + "/.config/autostart"},
        {"Startup item", home + "/.config/systemd/user"},
        {"Startup item", sys("/etc/xdg/autostart")},
        {"Startup item", sys("/etc/systemd/system")},
        {"Startup item", sys("/etc/systemd/user")},
        {"Menu entry", home + "/.local/share/applications"},
    };
}

bool isGenericVendorWord(std::string_view word) {
    // Checks both word lists, so a code host is never taken as a vendor.
    return std::find(kGenericVendorWords.begin(), kGenericVendorWords.end(), word) !=
               kGenericVendorWords.end() ||
           isCodeHost(word);
}

std::string leftoverTerm(std::string_view term) {
    // Empty or all-whitespace input gives ""; for example "  Foo Bar\n" gives "foo bar".
    const auto first = term.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return "";
    const auto last = term.find_last_not_of(" \t\r\n\f\v");
    return lowerText(term.substr(first, last - first + 1));
}

std::vector<std::string> leftoverNeedles(const std::string& term,
                                         const std::vector<LeftoverLocation>& locations) {
    // The term itself is always the first needle, so it is searched even when no vendor is learnt.
    std::vector<std::string> needles{term};
    const auto add = [&](const std::string& needle) {
        if (std::find(needles.begin(), needles.end(), needle) == needles.end())
            needles.push_back(needle);
    };
    for (const auto& location : locations) {
        for (const auto& entry : entriesOf(location.folder)) {
            if (!counts(location, entry.name)) continue;
            const auto lowered = lowerText(entry.name);
            // Only entries whose name contains the term lend their vendor; the term is already
            // lower case from leftoverTerm.
            if (lowered.find(term) == std::string::npos) continue;
            const auto pieces = split(identifierPart(lowered, entry.folder), '.');
            // A name of fewer than three words is not a reverse-DNS ID: the file "foo.conf"
            // becomes "foo" and is skipped.
            if (pieces.size() < 3) continue;
            std::size_t at = 1;
            // For the term "app", the folder "com.example.app" yields the vendor "example" and the
            // needles "com.example" and "example". "io.github.owner.app" needs four pieces and
            // yields the vendor "owner" and the prefix "io.github.owner".
            if (isCodeHost(pieces[1])) {
                if (pieces.size() < 4) continue;
                at = 2;
            }
            const auto& vendor = pieces[at];
            // A vendor is dropped when it is shorter than five letters or generic, so only
            // distinctive vendors widen the search.
            if (vendor.size() < 5 || isGenericVendorWord(vendor)) continue;
            std::string prefix = pieces[0];
            for (std::size_t i = 1; i <= at; ++i) prefix += "." + pieces[i];
            // add skips duplicates, so many entries from one vendor add its two needles only once.
            add(prefix);
            add(vendor);
        }
    }
    return needles;
}

std::set<std::string> installedKeys(const std::vector<AppInfo>& apps) {
    std::set<std::string> keys;
    const auto add = [&](std::string key) {
        // Keys are stored lower case to match the lowered stems in belongsToInstalled;
        // acceptableKey decides which keys are kept.
        if (acceptableKey(key)) keys.insert(lowerText(key));
    };
    for (const auto& app : apps) {
        auto desktopId = app.desktopId;
        // Strips the 8-character ".desktop" suffix: "org.example.App.desktop" becomes
        // "org.example.App".
        if (desktopId.ends_with(".desktop")) desktopId.resize(desktopId.size() - 8);
        add(desktopId);
        add(app.bundleID);
        // Drops everything from the first colon, so "libfoo:amd64" gives "libfoo"; a package with
        // no colon is kept whole.
        add(app.package.substr(0, app.package.find(':')));
        add(app.program);
        // Only the last path component of the executable becomes a key, not its folder.
        if (!app.executable.empty()) add(lastComponent(app.executable));
    }
    return keys;
}

bool belongsToInstalled(std::string_view name, const std::set<std::string>& keys) {
    auto stem = lowerText(name);
    // One leading dot is dropped, so home dot entries compare by their bare name.
    if (!stem.empty() && stem[0] == '.') stem.erase(0, 1);
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
        if (stem == key || stem == key + "rc") return true;
        if (!stem.starts_with(key) || stem.size() == key.size()) return false;
        const char next = stem[key.size()];
        return next == '.' || next == '-' || next == '_' || next == '@';
    });
}

std::vector<LeftoverHit> findLeftovers(const std::string& term, const LeftoverSearch& search) {
    // Needles are gathered from the same locations before matching, so a vendor seen in one folder
    // widens the search in every folder.
    const auto needles = leftoverNeedles(term, search.locations);
    std::vector<LeftoverHit> hits;
    std::set<std::string> seen;
    for (const auto& location : search.locations) {
        for (const auto& entry : entriesOf(location.folder)) {
            if (!counts(location, entry.name)) continue;
            const auto lowered = lowerText(entry.name);
            if (!matchesAny(lowered, needles)) continue;
            const auto path = joinPath(location.folder, entry.name);
            // A path reached from two locations is kept once, under the first location's label.
            if (!seen.insert(path).second) continue;
            // An AppImage is the app itself, as the inventory lists it.
            if (location.cat == kResidual && lowered.ends_with(".appimage")) continue;
            // The cheap name checks run before holdsALocation and the installed-key test.
            if (platformOrOwn(lowered) || isSharedFolderName(lowered)) continue;
            if (holdsALocation(path, search.locations)) continue;
            if (belongsToInstalled(entry.name, search.installed)) continue;
            // Size, root flag and safety are filled in later, in one pass over the hits that
            // remain.
            hits.push_back({path, entry.name, 0, false, location.cat, ""});
        }
    }
    // The system folders hold the files of installed packages too.
    std::vector<std::string> systemPaths;
    for (const auto& hit : hits) {
        // Only paths outside the home are passed to packageOwned.
        if (!insideHome(hit.path, search.home)) systemPaths.push_back(hit.path);
    }
    // Without a packageOwned callback, no system hit is removed.
    if (!systemPaths.empty() && search.packageOwned) {
        const auto owned = search.packageOwned(systemPaths);
        std::erase_if(hits, [&](const LeftoverHit& hit) { return owned.contains(hit.path); });
    }
    std::vector<std::string> paths;
    for (const auto& hit : hits) paths.push_back(hit.path);
    // Sizes are read by index, one per entry of paths, so hits must not be reordered between
    // building paths and this loop.
    const auto sizes = itemSizes(paths);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        hits[i].bytes = sizes[i];
        // root is true when the entry's owner differs from the searching uid.
        hits[i].root = ownerOf(hits[i].path, search.uid) != search.uid;
        hits[i].safety = safetyLevel(hits[i].path);
    }
    // The stable sort keeps entriesOf's location-then-name order among hits of equal size.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const LeftoverHit& a, const LeftoverHit& b) { return a.bytes > b.bytes; });
    return hits;
}

std::set<std::string> dpkgOwnedPaths(ToolRunner& tools, const std::vector<std::string>& paths) {
    // Paths go in batches of 200: 450 paths run dpkg-query three times, with 200, 200 and 50
    // paths.
    constexpr std::size_t kBatch = 200;
    std::set<std::string> owned;
    ToolOptions options;
    options.timeLimit = 20s;
    for (std::size_t start = 0; start < paths.size(); start += kBatch) {
        // "--" ends the options, so a path beginning with "-" is still read as a path.
        std::vector<std::string> args{"-S", "--"};
        const auto end = std::min(paths.size(), start + kBatch);
        args.insert(args.end(), paths.begin() + static_cast<std::ptrdiff_t>(start),
                    paths.begin() + static_cast<std::ptrdiff_t>(end));
        // Unowned paths make it exit 1; the owned ones are still listed.
        const std::set<std::string> batch(paths.begin() + static_cast<std::ptrdiff_t>(start),
                                          paths.begin() + static_cast<std::ptrdiff_t>(end));
        const auto result = tools.runTool("/usr/bin/dpkg-query", args, options);
        if (!result) continue;  // no dpkg: no package owns anything we could learn of
        if (result->timedOut) {
            // Unknown is not "unowned": a package's files are never offered.
            owned.insert(batch.begin(), batch.end());
            continue;
        }
        for (const auto& [path, package] : parseDpkgOwners(result->out)) {
            // Only paths asked about in this batch are taken from the parsed output.
            if (batch.contains(path)) owned.insert(path);
        }
    }
    return owned;
}

}  // namespace qb
