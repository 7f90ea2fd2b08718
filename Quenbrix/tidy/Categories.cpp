/*
 * Finds, filters and measures the items each tidy category offers. For one category, findAt turns
 * every Location into Candidates according to its rule. findCandidates then drops the app's own
 * paths and anything overlapping another category's fixed paths or a credential, and turns running
 * or open items into notes. The survivors are measured, and keepMeasured keeps those above the
 * category's threshold, in the order they were found. runScan finds the candidates of all chosen
 * categories in parallel, then measures every candidate in one batch, using per-category offsets
 * into the shared size list.
 */
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "tidy/Files.h"
#include "tidy/Languages.h"
#include "tidy/Parallel.h"
#include "tidy/Scan.h"

namespace qb {
namespace {

// Depth 0 lists the app folder's own children, so web caches are found up to four levels below an
// app folder and crash folders up to two.
constexpr int kWebCacheDepth = 4;
constexpr int kCrashReportDepth = 2;

// Something a location found, before the category's rules judge it.
struct Candidate {
    std::string path;
    std::string name;  // what notes call it, and what the running test compares
};

// Where one category's candidates collect, with the notes its rules leave.
struct Finds {
    std::vector<Candidate> candidates;
    std::vector<std::string> notes;
};

bool contains(std::span<const std::string_view> list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool isCrashFolderName(std::string_view name) {
    return name == "Crash Reports" || name == "Crashpad";
}

bool isLogFolderName(std::string_view name) {
    return name == "logs" || name == "Logs";
}

// The real folders at `relative` below `folder`, a "*" component standing for
// every real folder at that level. No link is followed on the way.
std::vector<std::string> expandFolders(const std::string& folder, std::string_view relative) {
    std::vector<std::string> found;
    if (tidyfs::isDirectory(folder)) found.push_back(folder);
    while (!relative.empty()) {
        const auto slash = std::min(relative.find('/'), relative.size());
        const auto piece = relative.substr(0, slash);
        relative.remove_prefix(std::min(slash + 1, relative.size()));
        std::vector<std::string> next;
        for (const auto& parent : found) {
            if (piece == "*") {
                for (const auto& entry : tidyfs::sortedChildren(parent)) {
                    if (entry.isDirectory) next.push_back(parent + "/" + entry.name);
                }
            } else if (!piece.empty()) {
                auto child = parent + "/" + std::string(piece);
                if (tidyfs::isDirectory(child)) next.push_back(std::move(child));
            }
        }
        found = std::move(next);
    }
    return found;
}

// Passes Hidden::include, so entries hidden by name are listed as well.
std::vector<tidyfs::Entry> listEvery(const std::string& folder) {
    return tidyfs::sortedChildren(folder, tidyfs::Hidden::include);
}

void collectWebCaches(const std::string& folder, int depth, std::vector<std::string>& found) {
    if (depth >= kWebCacheDepth) return;
    for (const auto& entry : tidyfs::sortedChildren(folder)) {
        if (!entry.isDirectory) continue;
        // Crash reports and logs belong to their own categories.
        if (isCrashFolderName(entry.name) || isLogFolderName(entry.name)) continue;
        auto path = folder + "/" + entry.name;
        // A matching cache folder is taken whole and not searched inside; any other folder is
        // searched one level deeper.
        if (contains(appCacheNames(), entry.name)) {
            found.push_back(std::move(path));
        } else {
            collectWebCaches(path, depth + 1, found);
        }
    }
}

void collectCrashFolders(const std::string& folder, int depth, std::vector<std::string>& found) {
    if (depth >= kCrashReportDepth) return;
    for (const auto& entry : tidyfs::sortedChildren(folder)) {
        if (!entry.isDirectory) continue;
        auto path = folder + "/" + entry.name;
        if (isCrashFolderName(entry.name)) {
            found.push_back(std::move(path));
        } else {
            collectCrashFolders(path, depth + 1, found);
        }
    }
}

// The app folders of a config folder: the running test and the in-use test
// judge the whole app, so a running app's folder becomes one note.
template <typename Collect>
void forEachAppFolder(const ScanContext& context, const Category& category,
                      const std::string& configFolder, Finds& finds, Collect&& collect) {
    for (const auto& entry : tidyfs::sortedChildren(configFolder)) {
        // The app's own folder is never offered.
        if (!entry.isDirectory || isOwnName(entry.name)) continue;
        const auto app = configFolder + "/" + entry.name;
        // The running test applies only when the category asks for it; the in-use test applies
        // every time.
        if (category.noteRunning && belongsToRunningApp(entry.name, context.activity.running)) {
            finds.notes.push_back(entry.name + " (running)");
            continue;
        }
        if (context.activity.open.covers(app)) {
            finds.notes.push_back(entry.name + " (in use)");
            continue;
        }
        collect(app, entry.name);
    }
}

// Empty text does not count as digits, so "syslog." is not a rotated name.
bool isAllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Only one compression ending is removed: "syslog.2.gz" gives "syslog.2".
std::string_view withoutCompression(std::string_view name) {
    for (const std::string_view ending : {".gz", ".xz", ".zst", ".bz2"}) {
        if (name.ends_with(ending)) return name.substr(0, name.size() - ending.size());
    }
    return name;
}

// The language a locale-style folder name stands for: "pt_BR.UTF-8" → "pt_BR".
std::string languageOfFolder(std::string_view name) {
    // Cuts at the first '.' or '@': "sr@latin" gives "sr", and a name with neither is returned
    // whole.
    return std::string(name.substr(0, name.find_first_of(".@")));
}

void addLanguageFolders(const std::string& folder, const std::set<std::string>& keep,
                        Finds& finds) {
    for (const auto& entry : tidyfs::sortedChildren(folder)) {
        // Only folders with a language-shaped name are judged. Those whose language is kept are
        // left alone, and the rest become candidates named after the folder.
        if (!entry.isDirectory || !looksLikeLanguage(entry.name)) continue;
        if (isKeptLanguage(languageTag(languageOfFolder(entry.name)), keep)) continue;
        finds.candidates.push_back({folder + "/" + entry.name, entry.name});
    }
}

std::set<std::string> languagesToKeep(const TidyEnvironment& env) {
    // Combines the preferred languages with the language part of each installed locale, skipping
    // "C", "POSIX" and empty names. installedLocales is optional and is checked before it is
    // called.
    auto wanted = env.preferredLanguages;
    if (env.installedLocales) {
        for (const auto& locale : env.installedLocales()) {
            const auto language = languageOfFolder(locale);
            if (language != "C" && language != "POSIX" && !language.empty()) {
                wanted.push_back(language);
            }
        }
    }
    return keepLanguages(wanted);
}

// Turns one location into candidates.
void findAt(const ScanContext& context, const Category& category, const Location& location,
            Finds& finds) {
    const auto& roots = context.roots();
    const auto where = locationPath(roots, location);
    // A location that is a link is not followed: every folder rule needs a real folder.
    const bool folderRule = location.rule != Rule::path && location.rule != Rule::webCaches;
    if (folderRule && !tidyfs::isDirectory(where)) return;
    const auto add = [&](std::string path, std::string name) {
        finds.candidates.push_back({std::move(path), std::move(name)});
    };
    const auto addEntries = [&](const std::string& folder,
                                const std::vector<tidyfs::Entry>& listed) {
        for (const auto& entry : listed) add(folder + "/" + entry.name, entry.name);
    };
    switch (location.rule) {
        case Rule::path:
            // A location that is a link is not followed.
            if (tidyfs::exists(where) && !tidyfs::isSymlink(where)) {
                // The name is the last component of the configured path, e.g. "dists" for
                // ".gradle/wrapper/dists".
                add(where, std::string(location.path.substr(location.path.rfind('/') + 1)));
            }
            return;
        case Rule::entries:
            addEntries(where, tidyfs::sortedChildren(where));
            return;
        case Rule::everyEntry:
            addEntries(where, listEvery(where));
            return;
        case Rule::matching:
            for (const auto& entry : tidyfs::sortedChildren(where)) {
                const std::string pattern(location.pattern);
                // FNM_PERIOD means a leading dot must be matched explicitly, so "*.deb" skips a
                // hidden ".x.deb".
                if (::fnmatch(pattern.c_str(), entry.name.c_str(), FNM_PERIOD) == 0) {
                    add(where + "/" + entry.name, entry.name);
                }
            }
            return;
        case Rule::flatpakCaches:
            for (const auto& entry : tidyfs::sortedChildren(where)) {
                // Each Flatpak app folder contributes its "cache" subfolder, named after the app
                // folder.
                const auto cache = where + "/" + entry.name + "/cache";
                if (entry.isDirectory && tidyfs::isDirectory(cache)) add(cache, entry.name);
            }
            return;
        case Rule::webCaches:
            for (const auto& configFolder :
                 expandFolders(baseFolder(roots, location.base), location.path)) {
                forEachAppFolder(context, category, configFolder, finds,
                                 [&](const std::string& app, const std::string& name) {
                                     std::vector<std::string> found;
                                     collectWebCaches(app, 0, found);
                                     // Every cache found under one app carries that app's name, so
                                     // later running and in-use notes refer to the app.
                                     for (auto& path : found) add(std::move(path), name);
                                 });
            }
            return;
        case Rule::appLogs:
            forEachAppFolder(context, category, where, finds,
                             [&](const std::string& app, const std::string& name) {
                                 // Only a web-engine app's logs are diagnostics; a chat client's
                                 // "logs" folder is the user's history.
                                 std::vector<std::string> webCaches;
                                 collectWebCaches(app, 0, webCaches);
                                 if (webCaches.empty()) return;
                                 // Only logs folders directly inside the app folder are taken.
                                 for (const auto& entry : tidyfs::sortedChildren(app)) {
                                     if (entry.isDirectory && isLogFolderName(entry.name)) {
                                         add(app + "/" + entry.name, name);
                                     }
                                 }
                             });
            return;
        case Rule::crashReports:
            forEachAppFolder(context, category, where, finds,
                             [&](const std::string& app, const std::string& name) {
                                 std::vector<std::string> found;
                                 collectCrashFolders(app, 0, found);
                                 for (auto& path : found) add(path, name);
                             });
            return;
        case Rule::rotatedLogs: {
            // Searches /var/log and its direct subfolders, one level deep only, and takes files
            // with rotated names, never folders.
            std::vector<std::string> folders{where};
            for (const auto& entry : tidyfs::sortedChildren(where)) {
                if (entry.isDirectory) folders.push_back(where + "/" + entry.name);
            }
            for (const auto& folder : folders) {
                for (const auto& entry : tidyfs::sortedChildren(folder)) {
                    if (!entry.isDirectory && isRotatedLogName(entry.name)) {
                        add(folder + "/" + entry.name, entry.name);
                    }
                }
            }
            return;
        }
        case Rule::archivedJournals:
            // Journal files are looked for one per-machine subfolder down; files lying directly in
            // `where` are not examined.
            for (const auto& machine : tidyfs::sortedChildren(where)) {
                if (!machine.isDirectory) continue;
                const auto folder = where + "/" + machine.name;
                for (const auto& entry : tidyfs::sortedChildren(folder)) {
                    if (isArchivedJournalName(entry.name))
                        add(folder + "/" + entry.name, entry.name);
                }
            }
            return;
        case Rule::languages:
            addLanguageFolders(where, languagesToKeep(context.env), finds);
            return;
    }
}

// Places another category, or a credential, owns: an item that is one, lies
// inside one, or holds one is not this category's to offer.
std::vector<std::string> claimsAgainst(const TidyRoots& roots, const Category& category) {
    std::vector<std::string> claims;
    // Only fixed-path locations of other categories make claims; entries, matching and the other
    // rules claim nothing. Example: the developer category's "pip" under the cache folder stops
    // the caches category from also offering ~/.cache/pip.
    for (const auto& other : categoryTable()) {
        if (other.id == category.id) continue;
        for (const auto& location : other.places) {
            if (location.rule == Rule::path) claims.push_back(locationPath(roots, location));
        }
    }
    for (const auto& place : credentialPlaces()) claims.push_back(locationPath(roots, place));
    return claims;
}

bool overlapsAny(const std::vector<std::string>& claims, const std::string& path) {
    return std::any_of(claims.begin(), claims.end(), [&](const std::string& claim) {
        // Overlap counts in both directions: a candidate inside a claim is excluded, and so is a
        // candidate holding one, such as ~/.cache/huggingface holding huggingface/token.
        return claim == path || tidyfs::isInside(path, claim) || tidyfs::isInside(claim, path);
    });
}

bool isOwnPath(const TidyRoots& roots, const Candidate& candidate) {
    // Matches the app's own name, or the exact cache and state paths only.
    return isOwnName(candidate.name) || candidate.path == roots.ownCache() ||
           candidate.path == roots.ownState();
}

}  // namespace

Activity readActivity(const TidyEnvironment& env) {
    // processNames is optional; without it, no app counts as running. Open paths are read under
    // the proc root for this user, passing this process's id.
    return {runningNamesFrom(env.processNames ? env.processNames() : std::vector<std::string>{}),
            readOpenPaths(env.roots.proc, ::getuid(), ::getpid())};
}

std::string baseFolder(const TidyRoots& roots, Base base) {
    switch (base) {
        case Base::home:
            return roots.home;
        case Base::cache:
            return roots.xdg.cache;
        case Base::config:
            return roots.xdg.config;
        case Base::data:
            return roots.xdg.data;
        case Base::trash:
            return roots.userTrash;
        case Base::system:
            return roots.system;
    }
    // Reached only for a value outside the listed enumerators, which then falls back to home.
    return roots.home;
}

std::string locationPath(const TidyRoots& roots, const Location& location) {
    const auto base = baseFolder(roots, location.base);
    if (location.path.empty()) return base;
    // System paths carry their own leading slash, so none is added; other bases get one, as in the
    // cache folder + "/" + "pip".
    if (location.base == Base::system) return base + std::string(location.path);
    return base + "/" + std::string(location.path);
}

bool isRotatedLogName(std::string_view name) {
    // A name that is only ".old" is not a rotated log.
    if (name.ends_with(".old")) return name.size() > 4;
    const auto stem = withoutCompression(name);
    const auto dot = stem.rfind('.');
    // Numeric suffix: "syslog.1" and "syslog.2.gz" pass, but "kern.log" does not; dot > 0 rules
    // out a name like ".1".
    if (dot != std::string_view::npos && dot > 0 && isAllDigits(stem.substr(dot + 1))) return true;
    const auto dash = stem.rfind('-');
    // Eight-digit dash suffix: "app-12345678" passes, while "app-1234" does not.
    return dash != std::string_view::npos && dash > 0 && stem.size() - dash - 1 == 8 &&
           isAllDigits(stem.substr(dash + 1));
}

bool isArchivedJournalName(std::string_view name) {
    // ".journal~" alone is not enough; some name must come before it.
    if (name.ends_with(".journal~")) return name.size() > 9;
    return name.ends_with(".journal") && name.find('@') != std::string_view::npos &&
           name.front() != '@';
}

bool looksLikeLanguage(std::string_view name) {
    // ll or lll, then an optional _RR / -Script region, ".codeset" and "@modifier".
    const auto language = name.substr(0, name.find_first_of("_-.@"));
    // The language part must be two or three lower-case letters: "de" and "pt_BR.UTF-8" pass,
    // while "C", "man1" and "EN" fail.
    if (language.size() < 2 || language.size() > 3) return false;
    if (!std::all_of(language.begin(), language.end(),
                     [](unsigned char c) { return c >= 'a' && c <= 'z'; })) {
        return false;
    }
    const auto rest = name.substr(language.size());
    // The rest may hold only letters, digits and the four separators, so "zh-Hant" passes and "en
    // US" fails.
    return std::all_of(rest.begin(), rest.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '@';
    });
}

TidyGroup newGroup(CategoryId id) {
    const auto& category = categoryOf(id);
    TidyGroup group;
    group.id = id;
    group.title = category.title;
    group.blurb = category.blurb;
    group.on = category.on;
    group.toTrash = category.toTrash;
    return group;
}

std::vector<std::int64_t> ScanContext::measure(const std::vector<std::string>& paths) const {
    // A batch measurer, when set, is used as is. Otherwise each path is measured separately across
    // env.width workers. Either way, the sizes line up with `paths` by index.
    if (env.itemSizes) return env.itemSizes(paths, env.width);
    std::vector<std::int64_t> sizes(paths.size(), 0);
    parallelFor(paths.size(), env.width, [&](std::size_t i) { sizes[i] = env.itemSize(paths[i]); });
    return sizes;
}

namespace {

// A category's group with its notes, and the candidates still to be measured.
struct Found {
    TidyGroup group;
    std::vector<Candidate> kept;
};

Found findCandidates(const ScanContext& context, const Category& category) {
    Found found{newGroup(category.id), {}};
    const auto& roots = context.roots();
    // The system cache category is skipped as a whole while the package manager's lock is held,
    // leaving one note and no items.
    if (category.id == CategoryId::syscache &&
        fileIsLocked(roots.inSystem(std::string(kPackageManagerLock)), roots.proc + "/locks")) {
        found.group.skipped.push_back("package manager busy");
        return found;
    }
    Finds finds;
    for (const auto& location : category.places) findAt(context, category, location, finds);
    // Assigning here loses nothing: the lock branch has already returned, so skipped is still
    // empty.
    found.group.skipped = std::move(finds.notes);

    const auto claims = claimsAgainst(roots, category);
    for (const auto& candidate : finds.candidates) {
        // Own and claimed items are dropped silently; only running and in-use items leave a note.
        if (isOwnPath(roots, candidate) || overlapsAny(claims, candidate.path)) continue;
        // Here the running test uses the candidate's own name, which for per-app rules is the app
        // folder's name.
        if (category.noteRunning && belongsToRunningApp(candidate.name, context.activity.running)) {
            found.group.skipped.push_back(candidate.name + " (running)");
            continue;
        }
        if (context.activity.open.covers(candidate.path)) {
            found.group.skipped.push_back(candidate.name + " (in use)");
            continue;
        }
        found.kept.push_back(candidate);
    }
    return found;
}

// Keeps, in their order, the candidates whose size (from `sizes`, starting at
// `first`) passes the category's threshold.
TidyGroup keepMeasured(Found found, const Category& category,
                       const std::vector<std::int64_t>& sizes, std::size_t first) {
    for (std::size_t i = 0; i < found.kept.size(); ++i) {
        // `sizes` must hold at least first + kept.size() entries.
        const auto size = sizes[first + i];
        // Strictly greater: with the 200000-byte log threshold, a 200000-byte item is dropped and
        // a 200001-byte one kept. A zero threshold drops only empty items.
        if (size > category.threshold) {
            found.group.items.push_back({found.kept[i].path, size, found.kept[i].name});
        }
    }
    return std::move(found.group);
}

}  // namespace

TidyGroup scanCategory(const ScanContext& context, const Category& category) {
    auto found = findCandidates(context, category);
    std::vector<std::string> paths;
    for (const auto& candidate : found.kept) paths.push_back(candidate.path);
    // A single category's sizes start at offset 0 of its own list.
    return keepMeasured(std::move(found), category, context.measure(paths), 0);
}

TidyGroup scanCategory(const ScanContext& context, CategoryId id) {
    return scanCategory(context, categoryOf(id));
}

std::vector<TidyGroup> runScan(const ScanContext& context, bool admin) {
    std::vector<const Category*> chosen;
    for (const auto& category : categoryTable()) {
        // Admin categories are scanned only when `admin` is set.
        if (admin || !isAdminCategory(category.id)) chosen.push_back(&category);
    }
    // Finding is listing only; every candidate of every category is then
    // measured by one pool, so the walkers never outnumber the cores.
    std::vector<Found> found(chosen.size());
    // Each task writes only its own slot of `found`.
    parallelFor(chosen.size(), context.env.width,
                [&](std::size_t i) { found[i] = findCandidates(context, *chosen[i]); });
    std::vector<std::string> paths;
    std::vector<std::size_t> firsts;
    for (const auto& one : found) {
        // Offsets into the shared path list: kept counts of 3, 0 and 2 give firsts of 0, 3 and 3,
        // and five paths in all.
        firsts.push_back(paths.size());
        for (const auto& candidate : one.kept) paths.push_back(candidate.path);
    }
    const auto sizes = context.measure(paths);
    std::vector<TidyGroup> groups;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // found[i] is moved from here and is not read again.
        groups.push_back(keepMeasured(std::move(found[i]), *chosen[i], sizes, firsts[i]));
    }
    return groups;
}

}  // namespace qb
