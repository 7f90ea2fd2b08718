#pragma once

#include <string>
#include <string_view>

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

// One single-quoted shell word: it's → 'it'\''s'.
std::string shellQuote(std::string_view text);

}  // namespace qb
