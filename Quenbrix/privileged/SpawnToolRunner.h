#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ToolRunner.h"

namespace qb {

// The real runner: posix_spawn into its own process group, both pipes drained
// together in one poll loop until the deadline.
class SpawnToolRunner final : public ToolRunner {
  public:
    ToolOutcome run(const std::string& path, const std::vector<std::string>& args,
                    const ToolOptions& options) override;
};

}  // namespace qb
