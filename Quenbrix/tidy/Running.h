#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qb {

// Lower-cased names of what runs right now (process names and executable names).
using RunningNames = std::unordered_set<std::string>;

// Repairs invalid UTF-8 and lower-cases, so names compare the same way everywhere.
std::string lowerName(std::string_view name);

// The application's own names; a found name is "own" when its lower-cased form contains one.
bool isOwnName(std::string_view name);

RunningNames runningNamesFrom(const std::vector<std::string>& processNames);

// Whether a folder or file named `name` belongs to something that runs: exact
// name, the last piece of a reverse-DNS name, or (for 4+ characters) either
// containing the other.
bool belongsToRunningApp(std::string_view name, const RunningNames& running);

// Every user-space process under a /proc-style folder: its command name (comm)
// and the base name of its executable when readable. Kernel threads (empty
// cmdline) are left out: their short generic names are no application's and
// would hold back unrelated caches through the substring rule.
std::vector<std::string> readProcessNames(const std::string& procRoot);

}  // namespace qb
