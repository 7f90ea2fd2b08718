#pragma once

#include <string>
#include <vector>

#include "tidy/Running.h"
#include "tidy/ScanModel.h"
#include "tidy/Seal.h"
#include "tidy/TidyEnvironment.h"

namespace qb {

// What every scanner gets. Scanners never fail: an unreadable folder is empty.
struct ScanContext {
    const TidyEnvironment& env;
    SealCache& seals;

    const TidyRoots& roots() const { return env.roots; }
    RunningNames runningNames() const {
        return runningNamesFrom(env.processNames ? env.processNames() : std::vector<std::string>{});
    }
    // Sizes of `paths` measured side by side, in their order.
    std::vector<std::int64_t> measure(const std::vector<std::string>& paths) const;
};

// Every category, each scanner on its own thread, groups in the fixed order:
// 11 of them, plus "syscache", "syslogs" and "rootlang" for a deep scan.
std::vector<TidyGroup> runScan(const ScanContext& context, bool admin);

// An empty group of the category `id`, with its title, blurb and defaults.
TidyGroup newGroup(std::string_view id);

// The scanners of the categories, one each.
TidyGroup scanCaches(const ScanContext& context);
TidyGroup scanAppData(const ScanContext& context);
TidyGroup scanDeveloper(const ScanContext& context);
TidyGroup scanHomebrew(const ScanContext& context);
TidyGroup scanLogs(const ScanContext& context);
TidyGroup scanUserLanguages(const ScanContext& context);
TidyGroup scanTrash(const ScanContext& context);
TidyGroup scanDeviceSupport(const ScanContext& context);
TidyGroup scanXcodeJunk(const ScanContext& context);
TidyGroup scanDiagnostics(const ScanContext& context);
TidyGroup scanDeviceBackups(const ScanContext& context);
TidyGroup scanSystemCaches(const ScanContext& context);
TidyGroup scanSystemLogs(const ScanContext& context);
TidyGroup scanRootLanguages(const ScanContext& context);

}  // namespace qb
