#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// One tool run: no shell, the environment given whole, its own process group.
struct SpawnRequest {
    std::string path;                      // absolute; a regular executable file
    std::vector<std::string> args;         // after argv[0], passed as they are
    std::vector<std::string> environment;  // the tool's whole environment, NAME=value
    std::string workingFolder;             // "" keeps ours
    std::chrono::milliseconds timeLimit{60000};
    std::size_t outputLimit = 16u << 20;  // per stream; bytes past it are read and dropped
    bool errorsIntoOutput = false;        // standard error joins standard output
    // At the time limit the group gets SIGTERM and, this much later, SIGKILL;
    // zero sends SIGKILL at once.
    std::chrono::milliseconds termGrace{0};
    // How long to keep reading after the tool ended, for output still held by
    // something it left behind (which then goes with the group). Nothing: until
    // the time limit, which then counts as reached.
    std::optional<std::chrono::milliseconds> drainAfterExit;
};

enum class SpawnFailure { none, notExecutable, couldNotStart };

struct SpawnResult {
    SpawnFailure failure = SpawnFailure::none;
    int error = 0;    // the errno behind a failure, e.g. ENOENT for a missing working folder
    int status = -1;  // exit status, 128 + the signal that ended it, -1 when unknown
    std::string out;
    std::string err;  // "" when errorsIntoOutput
    bool timedOut = false;
};

// Runs the tool with standard input on /dev/null and a clean signal state,
// reading its output while it runs so it never blocks on a full pipe. Blocks
// until it ended, or until the time limit ended its whole process group.
SpawnResult spawnBounded(const SpawnRequest& request);

// The status of a child that ended: its exit status, or 128 + the signal that
// ended it. Nothing when the wait failed or the status is of any other kind,
// which is never read as success.
std::optional<int> endStatus(bool waited, int status);

}  // namespace qb
