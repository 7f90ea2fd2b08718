#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AdminShell.h"
#include "platform/ToolRunner.h"

namespace qb {

// The system's own elevation tool: pkexec with its graphical agent.
class PkexecAdminShell final : public AdminShell {
  public:
    explicit PkexecAdminShell(ToolRunner& tools) : tools_(tools) {}
    AdminOutcome runAdminScript(const std::string& command) override;

  private:
    ToolRunner& tools_;
};

inline constexpr const char* kPkexecPath = "/usr/bin/pkexec";
// Printed by the elevated shell before the command, so pkexec's own failure
// codes (126 dismissed, 127 not authorised) are never confused with the command's.
inline constexpr std::string_view kAdminStartedMarker = "QUENBRIX-ADMIN-STARTED";

// The argument list handed to pkexec for one command line.
std::vector<std::string> pkexecArguments(const std::string& command);
// Turns what pkexec reported into the outcome callers see.
AdminOutcome interpretPkexec(const ToolOutcome& result);

}  // namespace qb
