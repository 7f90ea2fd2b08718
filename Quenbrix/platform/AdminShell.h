#pragma once

#include <sys/types.h>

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

// An administrator shell line that moves `path` to `destination` in the Trash
// of the user `owner`. Root moves from inside the Trash folder, once it has
// entered it and found it to be hers: a Trash path swapped for a link while the
// password prompt was open then leads only into another folder of hers, never
// into the system. -n never replaces, -T never moves into an existing folder of
// that name. What follows with " && " runs in that folder; the moved item is
// `trashedItemWord(destination)` there.
std::string rootTrashMoveLine(const std::string& path, const std::string& destination, uid_t owner);
std::string trashedItemWord(const std::string& destination);

}  // namespace qb
