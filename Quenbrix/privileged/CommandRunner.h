#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct ToolResult {
    int status = 0;   // exit status; a tool killed by a signal gets 128 + the signal
    std::string out;  // standard output, "" when it is not valid UTF-8
    std::string err;  // standard error, decoded the same way
};

// Runs platform tools by absolute path with an argument list: no shell, no
// word splitting, no globbing. Blocks the calling thread until the tool exits.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // Nothing when the tool could not be started at all (missing, not
    // executable, relative path).
    virtual std::optional<ToolResult> runTool(const std::string& path,
                                              const std::vector<std::string>& args) = 0;
    // True exactly when the tool started and exited with status 0; output discarded.
    virtual bool runToolQuiet(const std::string& path, const std::vector<std::string>& args) = 0;
};

// The real runner: posix_spawn, both pipes drained together in one poll loop.
class SpawnToolRunner final : public ToolRunner {
public:
    std::optional<ToolResult> runTool(const std::string& path,
                                      const std::vector<std::string>& args) override;
    bool runToolQuiet(const std::string& path, const std::vector<std::string>& args) override;
};

bool isValidUtf8(std::string_view bytes);

}  // namespace qb
