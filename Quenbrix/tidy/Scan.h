#pragma once

#include <string>
#include <vector>

#include "tidy/CategoryTable.h"
#include "tidy/Running.h"
#include "tidy/ScanModel.h"
#include "tidy/Seal.h"
#include "tidy/TidyEnvironment.h"

namespace qb {

// What runs right now, read once per scan and once per clean.
struct Activity {
    RunningNames running;  // process and executable names
    OpenPaths open;        // files and working folders the user's processes hold
};
Activity readActivity(const TidyEnvironment& env);

// What every scanner gets. Scanners never fail: an unreadable folder is empty.
struct ScanContext {
    const TidyEnvironment& env;
    SealCache& seals;
    Activity activity = readActivity(env);

    const TidyRoots& roots() const { return env.roots; }
    // Sizes (itemSize) of `paths` measured side by side, in their order.
    std::vector<std::int64_t> measure(const std::vector<std::string>& paths) const;
};

// Every category of the table, each on its own thread, groups in table order;
// the administrator categories only for a deep scan.
std::vector<TidyGroup> runScan(const ScanContext& context, bool admin);

// An empty group of the category `id`, with its title, blurb and defaults.
TidyGroup newGroup(CategoryId id);

// One category of the table, scanned.
TidyGroup scanCategory(const ScanContext& context, const Category& category);
TidyGroup scanCategory(const ScanContext& context, CategoryId id);

// The folder a location is written relative to, and the location itself.
std::string baseFolder(const TidyRoots& roots, Base base);
std::string locationPath(const TidyRoots& roots, const Location& location);

// Rotated log names: "x.1", "x.2.gz", "x-20260131.xz", "x.old" (…gz, xz, zst, bz2).
bool isRotatedLogName(std::string_view name);
// Archived journal files: "system@….journal" and "….journal~".
bool isArchivedJournalName(std::string_view name);
// A folder name that can only be a language: "de", "pt_BR", "sr@latin", "zh_CN.UTF-8".
bool looksLikeLanguage(std::string_view name);

}  // namespace qb
