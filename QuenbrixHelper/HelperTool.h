#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shared/BoundedSpawn.h"  // endStatus

namespace qb::helperd {

// What a tool run left: its exit status (-1 when it could not be started,
// 128 + the signal when a signal ended it) and its standard output and error
// interleaved, trimmed, "" when not valid UTF-8.
struct HelperToolResult {
    int status = -1;
    std::string output;
    bool timedOut = false;
};

struct ToolLimits {
    std::chrono::milliseconds time{30000};
    std::size_t outputBytes = 1 << 20;
    // How long to keep reading after the tool ended, for output still held by
    // something it left behind.
    std::chrono::milliseconds drain{1000};
};

// Runs a tool directly (no shell) in its own process group with a fixed, clean
// environment. At the time limit the whole group gets SIGTERM and, 200 ms
// later, SIGKILL; output past the cap is read and dropped so the tool never
// blocks on a full pipe.
HelperToolResult runHelperTool(const std::string& path, const std::vector<std::string>& args,
                               const ToolLimits& limits);

}  // namespace qb::helperd
