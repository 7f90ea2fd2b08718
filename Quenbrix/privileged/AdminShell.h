#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "privileged/CommandRunner.h"

namespace qb {

struct AdminOutcome {
    bool ok = false;
    bool cancelled = false;  // the password prompt was dismissed; only when !ok
    std::string message;     // output or "Done."; "Cancelled."; the error or "The command failed."
};

// Runs one shell command line as an administrator, the system asking for the
// password. Blocks the calling thread while the prompt is open and the command runs.
class AdminShell {
public:
    virtual ~AdminShell() = default;
    virtual AdminOutcome runAdminScript(const std::string& command) = 0;
};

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

// One single-quoted shell word: it's → 'it'\''s'.
std::string shellQuote(std::string_view text);
// Safe inside an AppleScript double-quoted literal: backslashes doubled first, then quotes escaped.
std::string appleScriptEscape(std::string_view text);

}  // namespace qb
