/*
 * Runs one tool through spawnBounded, with a request built from the caller's options. A spawn
 * failure becomes an errno error, and any other run becomes a result. The tool inherits our
 * environment. When cLocale is set, every locale variable is replaced by LC_ALL=C.UTF-8. Each
 * extra NAME=value entry then replaces any entry of that name. An output stream that isn't valid
 * UTF-8 comes back empty.
 */
#include <string_view>
#include <utility>

#include "privileged/SpawnToolRunner.h"
#include "shared/BoundedSpawn.h"

extern char** environ;

namespace qb {
namespace {

bool isLocaleVariable(std::string_view entry) {
    return entry.starts_with("LC_") || entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=");
}

// Our environment with the locale pinned: tools' words, numbers and dates
// then read the same on every machine, whatever language the desktop speaks.
std::vector<std::string> toolEnvironment(bool cLocale, const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (cLocale && isLocaleVariable(*entry)) continue;
        entries.emplace_back(*entry);
    }
    if (cLocale) entries.emplace_back("LC_ALL=C.UTF-8");
    for (const auto& entry : extra) {
        // The name keeps its '=', so PATH=/x replaces PATH=… but not PATHEXT=…. An entry with no
        // '=' gives npos + 1, which is 0, so the name is an empty prefix that matches, and
        // removes, every entry before it is added.
        const auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(name); });
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace

ToolOutcome SpawnToolRunner::run(const std::string& path, const std::vector<std::string>& args,
                                 const ToolOptions& options) {
    SpawnRequest request;
    request.path = path;
    request.args = args;
    request.environment = toolEnvironment(options.cLocale, options.environment);
    request.workingFolder = options.workingFolder;
    request.timeLimit = options.timeLimit;
    request.outputLimit = options.outputLimit;
    auto spawned = spawnBounded(request);
    if (spawned.failure != SpawnFailure::none) {
        return errnoError(spawned.error, "couldn't run " + path);
    }
    ToolResult result{spawned.status, std::move(spawned.out), std::move(spawned.err),
                      spawned.timedOut};
    if (!isValidUtf8(result.out)) result.out.clear();
    if (!isValidUtf8(result.err)) result.err.clear();
    return result;
}

}  // namespace qb
