/*
 * Runs one external tool through spawnBounded, with a fixed environment, standard error merged
 * into output and limits taken from ToolLimits. The spawn outcome becomes a HelperToolResult: a
 * start failure gives -1 with a message naming the path, and otherwise the status and the
 * cleaned-up output are returned.
 */
#include "QuenbrixHelper/HelperTool.h"

#include <utility>

#include "shared/BoundedSpawn.h"
#include "shared/Utf8.h"

namespace qb::helperd {
namespace {

// Strips leading and trailing whitespace, e.g. "  ok\n" becomes "ok", and text that is all spaces
// becomes "".
std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

HelperToolResult runHelperTool(const std::string& path, const std::vector<std::string>& args,
                               const ToolLimits& limits) {
    SpawnRequest request;
    request.path = path;
    request.args = args;
    // The daemon's own environment is never passed on.
    request.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
    request.timeLimit = limits.time;
    request.outputLimit = limits.outputBytes;
    request.errorsIntoOutput = true;
    request.termGrace = std::chrono::milliseconds(200);
    request.drainAfterExit = limits.drain;
    const auto spawned = spawnBounded(request);
    switch (spawned.failure) {
        case SpawnFailure::notExecutable:
            return {-1, path + " is missing", false};
        case SpawnFailure::couldNotStart:
            return {-1, "couldn't run " + path, false};
        case SpawnFailure::none:
            break;
    }
    // A negative status means spawnBounded couldn't read the ending, so the tool's output is
    // replaced by a message while the timeout flag is kept.
    if (spawned.status < 0) return {-1, "couldn't tell how " + path + " ended", spawned.timedOut};
    // Output that isn't valid UTF-8 is dropped whole, never in part.
    return {spawned.status, isValidUtf8(spawned.out) ? trimmed(spawned.out) : std::string(),
            spawned.timedOut};
}

}  // namespace qb::helperd
