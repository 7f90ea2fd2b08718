#include <array>
#include <functional>
#include <set>
#include <string_view>

#include "tidy/Files.h"
#include "tidy/Parallel.h"
#include "tidy/Scan.h"

namespace qb {
namespace {

struct CategoryHeader {
    std::string_view id;
    std::string_view title;
    std::string_view blurb;
    bool on;
    bool toTrash;
};

constexpr std::array<CategoryHeader, 14> kCategories{{
    {"caches", "App & browser caches",
     "Re-downloaded automatically. The usual biggest win — other browsers hoard here.", true,
     false},
    {"appdata", "App data caches",
     "Electron apps (Notion, Ferdium, Slack-likes) keep their web cache in Application Support, "
     "not in Caches — so nothing else finds it. Logins and settings are never touched.",
     true, false},
    {"dev", "Developer caches",
     "npm, pip, Xcode DerivedData, Playwright/Puppeteer browsers. All rebuilt on demand.", true,
     false},
    {"brew", "Homebrew downloads", "Cached installers for formulae you already installed.", true,
     false},
    {"logs", "Logs", "Diagnostic logs from apps you've run.", true, false},
    {"lang", "Extra app languages",
     "Localizations for languages you don't use, inside app bundles. Only ones the app's own "
     "signature marks optional — the rest are left alone because deleting them breaks the app. "
     "Reinstalling an app brings them back.",
     true, true},
    {"trash", "Trash", "Emptying this is what actually returns the space to the disk.", false,
     false},
    {"devicesupport", "iPhone & iPad support files",
     "Symbol files Xcode downloads the first time you connect each device or OS version, plus "
     "old iOS installers. Re-downloaded automatically next time you connect that device.",
     true, false},
    {"xcodejunk", "Xcode archives & simulators",
     "Old build archives, simulator caches and stale module caches. Xcode rebuilds these; "
     "deleting them never touches your source code.",
     true, false},
    {"diag", "Crash reports & diagnostics",
     "Crash logs and diagnostic reports macOS keeps after an app quits unexpectedly. Only useful "
     "while you're chasing a specific crash.",
     true, false},
    {"iosbackup", "iPhone & iPad backups",
     "⚠️ Local backups of your devices. These are NOT caches — if you don't also back up to "
     "iCloud, this is your only copy. Never selected automatically.",
     false, true},
    {"syscache", "System-wide caches (admin)",
     "/Library/Caches — shared app caches outside your home folder. Regenerable.", true, false},
    {"syslogs", "System logs (admin)", "/Library/Logs and /private/var/log. Diagnostic only.", true,
     false},
    {"rootlang", "Extra app languages — admin-owned",
     "The language folders the normal scan can't touch because they're owned by root. "
     "Signature-sealed ones are still refused — this is where Microsoft Office's nested helper "
     "bundles live.",
     false, false},
}};

constexpr std::int64_t kBigThreshold = 1000000;
constexpr std::int64_t kWebCacheThreshold = 5000000;
constexpr std::int64_t kLogThreshold = 200000;
constexpr int kWebCacheDepth = 4;

constexpr std::array<std::string_view, 5> kDevCacheNames{"pip", "ms-playwright", "electron",
                                                         "node-gyp", "puccinialin"};
constexpr std::array<std::string_view, 11> kAppCacheNames{
    "Cache",           "Code Cache",  "GPUCache",      "DawnCache",         "DawnGraphiteCache",
    "DawnWebGPUCache", "ShaderCache", "GrShaderCache", "GraphiteDawnCache", "component_crx_cache",
    "CachedData"};

constexpr std::array<std::string_view, 11> kDeveloperList{"Library/Developer/Xcode/DerivedData",
                                                          "Library/Caches/pip",
                                                          "Library/Caches/ms-playwright",
                                                          "Library/Caches/electron",
                                                          "Library/Caches/node-gyp",
                                                          "Library/Caches/puccinialin",
                                                          ".npm",
                                                          ".cache/puppeteer",
                                                          ".cache/codex-runtimes",
                                                          ".cache/huggingface",
                                                          ".cache/yarn"};
constexpr std::string_view kHomebrewCache = "Library/Caches/Homebrew";
constexpr std::array<std::string_view, 5> kDeviceSupportList{
    "Library/Developer/Xcode/iOS DeviceSupport", "Library/Developer/Xcode/watchOS DeviceSupport",
    "Library/Developer/Xcode/tvOS DeviceSupport", "Library/iTunes/iPhone Software Updates",
    "Library/iTunes/iPad Software Updates"};
constexpr std::array<std::string_view, 5> kXcodeList{
    "Library/Developer/Xcode/Archives", "Library/Developer/Xcode/Products",
    "Library/Developer/CoreSimulator/Caches", "Library/Caches/com.apple.dt.Xcode",
    "Library/Developer/CoreSimulator/Devices"};
constexpr std::array<std::string_view, 2> kDiagnosticsList{
    "Library/Logs/DiagnosticReports", "Library/Application Support/CrashReporter"};
constexpr std::string_view kDeviceBackups = "Library/Application Support/MobileSync/Backup";

template <typename List>
bool contains(const List& list, std::string_view name) {
    for (const auto entry : list) {
        if (entry == name) return true;
    }
    return false;
}

template <typename... Lists>
std::set<std::string> homePaths(const TidyRoots& roots, const Lists&... lists) {
    std::set<std::string> paths;
    (
        [&] {
            for (const auto relative : lists) paths.insert(roots.inHome(std::string(relative)));
        }(),
        ...);
    return paths;
}

// A path belongs to one category only: a general category skips what a more
// specific one inside its folder owns, so nothing is counted or removed twice.
bool claimed(const std::set<std::string>& claims, const std::string& path) {
    for (const auto& claim : claims) {
        if (path == claim || tidyfs::isInside(path, claim)) return true;
    }
    return false;
}

std::string runningNote(const std::string& name) {
    return name + " (running)";
}

// Measures the candidates and keeps, in their order, those above the threshold.
void keepMeasured(const ScanContext& context, TidyGroup& group,
                  const std::vector<std::string>& candidates, std::int64_t threshold) {
    const auto sizes = context.measure(candidates);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (sizes[i] > threshold) group.items.push_back({candidates[i], sizes[i]});
    }
}

struct ListingRules {
    std::set<std::string> claims;  // paths other categories own
    bool dropOwn = true;
    bool noteRunning = true;
    std::function<bool(std::string_view)> excludedName = [](std::string_view) { return false; };
};

// Categories that list one folder: own names, then name exclusions, then the
// running test; what passes is measured.
std::vector<std::string> listedCandidates(TidyGroup& group, const std::string& folder,
                                          const ListingRules& rules, const RunningNames& running) {
    std::vector<std::string> candidates;
    for (const auto& entry : tidyfs::listFolder(folder)) {
        const auto path = folder + "/" + entry.name;
        if (rules.dropOwn && isOwnName(entry.name)) continue;
        if (rules.excludedName(entry.name) || claimed(rules.claims, path)) continue;
        if (rules.noteRunning && belongsToRunningApp(entry.name, running)) {
            group.skipped.push_back(runningNote(entry.name));
            continue;
        }
        candidates.push_back(path);
    }
    return candidates;
}

template <typename List>
std::vector<std::string> existingHomePaths(const TidyRoots& roots, const List& list) {
    std::vector<std::string> paths;
    for (const auto relative : list) {
        auto path = roots.inHome(std::string(relative));
        if (tidyfs::exists(path)) paths.push_back(std::move(path));
    }
    return paths;
}

TidyGroup fixedListGroup(const ScanContext& context, std::string_view id,
                         std::vector<std::string> paths, std::int64_t threshold) {
    auto group = newGroup(id);
    keepMeasured(context, group, paths, threshold);
    return group;
}

void collectWebCaches(const std::string& folder, int depth, const std::set<std::string>& claims,
                      std::vector<std::string>& found) {
    if (depth >= kWebCacheDepth) return;
    for (const auto& entry : tidyfs::listFolder(folder)) {
        if (!entry.isDirectory) continue;
        auto path = folder + "/" + entry.name;
        if (claimed(claims, path)) continue;
        if (contains(kAppCacheNames, entry.name)) {
            found.push_back(std::move(path));
        } else {
            collectWebCaches(path, depth + 1, claims, found);
        }
    }
}

}  // namespace

TidyGroup newGroup(std::string_view id) {
    for (const auto& header : kCategories) {
        if (header.id == id) {
            TidyGroup group;
            group.id = header.id;
            group.title = header.title;
            group.blurb = header.blurb;
            group.on = header.on;
            group.toTrash = header.toTrash;
            return group;
        }
    }
    return TidyGroup{std::string(id), std::string(id), "", false, false, {}, {}};
}

std::vector<std::int64_t> ScanContext::measure(const std::vector<std::string>& paths) const {
    std::vector<std::int64_t> sizes(paths.size(), 0);
    parallelFor(paths.size(), env.width,
                [&](std::size_t i) { sizes[i] = env.folderSize(paths[i]); });
    return sizes;
}

TidyGroup scanCaches(const ScanContext& context) {
    auto group = newGroup("caches");
    const auto& roots = context.roots();
    ListingRules rules;
    rules.claims = homePaths(roots, kDeveloperList, kXcodeList, std::array{kHomebrewCache});
    rules.excludedName = [](std::string_view name) {
        return name == "Homebrew" || contains(kDevCacheNames, name);
    };
    const auto candidates =
        listedCandidates(group, roots.inHome("Library/Caches"), rules, context.runningNames());
    keepMeasured(context, group, candidates, kBigThreshold);
    return group;
}

TidyGroup scanAppData(const ScanContext& context) {
    auto group = newGroup("appdata");
    const auto& roots = context.roots();
    const auto claims = homePaths(roots, kDiagnosticsList, std::array{kDeviceBackups});
    const auto running = context.runningNames();
    const auto support = roots.inHome("Library/Application Support");
    std::vector<std::string> candidates;
    for (const auto& entry : tidyfs::listFolder(support)) {
        if (!entry.isDirectory || isOwnName(entry.name)) continue;
        const auto folder = support + "/" + entry.name;
        if (claimed(claims, folder)) continue;
        if (belongsToRunningApp(entry.name, running)) {
            group.skipped.push_back(runningNote(entry.name));
            continue;
        }
        collectWebCaches(folder, 0, claims, candidates);
    }
    keepMeasured(context, group, candidates, kWebCacheThreshold);
    return group;
}

TidyGroup scanDeveloper(const ScanContext& context) {
    return fixedListGroup(context, "dev", existingHomePaths(context.roots(), kDeveloperList),
                          kBigThreshold);
}

TidyGroup scanHomebrew(const ScanContext& context) {
    return fixedListGroup(context, "brew",
                          existingHomePaths(context.roots(), std::array{kHomebrewCache}),
                          kBigThreshold);
}

TidyGroup scanLogs(const ScanContext& context) {
    auto group = newGroup("logs");
    const auto& roots = context.roots();
    ListingRules rules;
    rules.claims = homePaths(roots, kDiagnosticsList);
    const auto candidates =
        listedCandidates(group, roots.inHome("Library/Logs"), rules, context.runningNames());
    keepMeasured(context, group, candidates, kLogThreshold);
    return group;
}

TidyGroup scanTrash(const ScanContext& context) {
    auto group = newGroup("trash");
    const auto files = context.roots().userTrash + "/files";
    std::vector<std::string> entries;
    for (const auto& entry : tidyfs::listFolder(files)) entries.push_back(files + "/" + entry.name);
    // Trashed files are mostly plain files: each entry counts by its kind, or a
    // trashed document would never show up.
    std::vector<std::int64_t> sizes(entries.size(), 0);
    parallelFor(entries.size(), context.env.width,
                [&](std::size_t i) { sizes[i] = context.env.itemSize(entries[i]); });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (sizes[i] > 0) group.items.push_back({entries[i], sizes[i]});
    }
    return group;
}

TidyGroup scanDeviceSupport(const ScanContext& context) {
    std::vector<std::string> candidates;
    for (const auto& folder : existingHomePaths(context.roots(), kDeviceSupportList)) {
        const auto children = tidyfs::listFolder(folder);
        if (children.empty()) candidates.push_back(folder);
        for (const auto& child : children) candidates.push_back(folder + "/" + child.name);
    }
    return fixedListGroup(context, "devicesupport", std::move(candidates), kBigThreshold);
}

TidyGroup scanXcodeJunk(const ScanContext& context) {
    return fixedListGroup(context, "xcodejunk", existingHomePaths(context.roots(), kXcodeList),
                          kBigThreshold);
}

TidyGroup scanDiagnostics(const ScanContext& context) {
    return fixedListGroup(context, "diag", existingHomePaths(context.roots(), kDiagnosticsList),
                          kLogThreshold);
}

TidyGroup scanDeviceBackups(const ScanContext& context) {
    const auto folder = context.roots().inHome(std::string(kDeviceBackups));
    std::vector<std::string> candidates;
    for (const auto& entry : tidyfs::listFolder(folder))
        candidates.push_back(folder + "/" + entry.name);
    return fixedListGroup(context, "iosbackup", std::move(candidates), kBigThreshold);
}

TidyGroup scanSystemCaches(const ScanContext& context) {
    auto group = newGroup("syscache");
    const auto candidates = listedCandidates(group, context.roots().library + "/Caches",
                                             ListingRules{}, context.runningNames());
    keepMeasured(context, group, candidates, kBigThreshold);
    return group;
}

TidyGroup scanSystemLogs(const ScanContext& context) {
    auto group = newGroup("syslogs");
    const auto running = context.runningNames();
    ListingRules libraryLogs;
    libraryLogs.dropOwn = false;
    ListingRules systemLogs = libraryLogs;
    systemLogs.noteRunning = false;
    auto candidates =
        listedCandidates(group, context.roots().library + "/Logs", libraryLogs, running);
    const auto more = listedCandidates(group, context.roots().systemLogs, systemLogs, running);
    candidates.insert(candidates.end(), more.begin(), more.end());
    keepMeasured(context, group, candidates, kLogThreshold);
    return group;
}

std::vector<TidyGroup> runScan(const ScanContext& context, bool admin) {
    using Scanner = TidyGroup (*)(const ScanContext&);
    std::vector<Scanner> scanners{scanCaches,      scanAppData,       scanDeveloper,
                                  scanHomebrew,    scanLogs,          scanUserLanguages,
                                  scanTrash,       scanDeviceSupport, scanXcodeJunk,
                                  scanDiagnostics, scanDeviceBackups};
    if (admin) {
        scanners.insert(scanners.end(), {scanSystemCaches, scanSystemLogs, scanRootLanguages});
    }
    std::vector<TidyGroup> groups(scanners.size());
    const auto width = static_cast<unsigned>(scanners.size());
    parallelFor(scanners.size(), width, [&](std::size_t i) { groups[i] = scanners[i](context); });
    return groups;
}

}  // namespace qb
