#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "shared/Utf8.h"

namespace qb {

// How one tool runs. The defaults suit every tool whose output we parse: a
// fixed C locale so words and numbers read the same on every machine, and a
// time limit so one hung tool (a dying disk, a stuck service) never holds a
// worker for ever.
struct ToolOptions {
    std::chrono::milliseconds timeLimit = std::chrono::seconds(60);
    std::string workingFolder;             // "" runs in our own working folder
    std::size_t outputLimit = 16u << 20;   // per stream; bytes beyond it are dropped
    bool cLocale = true;                   // LC_ALL=C.UTF-8, other locale variables removed
    std::vector<std::string> environment;  // extra NAME=value entries, set last
};

struct ToolResult {
    int status = 0;         // exit status; a tool killed by a signal gets 128 + the signal
    std::string out;        // standard output, "" when it is not valid UTF-8
    std::string err;        // standard error, decoded the same way
    bool timedOut = false;  // killed (with its process group) at the time limit
};

// A tool's result, or why it could not be started at all: missing, not
// executable, a relative path, an unusable working folder (the errno says which).
using ToolOutcome = Expected<ToolResult>;

// The outcome held for a tool nobody has run yet.
inline ToolOutcome toolNotRun() {
    return messageError("not run");
}

// Runs platform tools by absolute path with an argument list: no shell, no
// word splitting, no globbing. Blocks the calling thread until the tool exits
// or its time limit kills it.
class ToolRunner {
  public:
    virtual ~ToolRunner() = default;
    virtual ToolOutcome run(const std::string& path, const std::vector<std::string>& args,
                            const ToolOptions& options) = 0;

    ToolOutcome runTool(const std::string& path, const std::vector<std::string>& args,
                        const ToolOptions& options = {}) {
        return run(path, args, options);
    }
    // True exactly when the tool started and exited with status 0 in time.
    bool runToolQuiet(const std::string& path, const std::vector<std::string>& args,
                      const ToolOptions& options = {}) {
        const auto result = run(path, args, options);
        return result && result->status == 0 && !result->timedOut;
    }
};

}  // namespace qb
