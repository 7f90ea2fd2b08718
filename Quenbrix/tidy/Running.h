#pragma once

#include <sys/types.h>

#include <set>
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

// What the user's processes are holding: every file they have open and every
// working folder, read from /proc/<pid>/fd and /proc/<pid>/cwd. On Linux a
// process's name rarely matches its cache folder (the Gradle daemon runs as
// "java"), so this is what tells that a folder is in use.
class OpenPaths {
  public:
    OpenPaths() = default;
    explicit OpenPaths(std::set<std::string> paths) : paths_(std::move(paths)) {}
    // Whether something open is `path` itself or lies below it.
    bool covers(const std::string& path) const;

  private:
    std::set<std::string> paths_;
};

// The processes of `uid` under a /proc-style folder, our own process left out
// (its walkers hold folders open while they measure).
OpenPaths readOpenPaths(const std::string& procRoot, uid_t uid, pid_t self);

// Whether a process holds a lock on `file`, as /proc/locks lists them
// ("1: POSIX  ADVISORY  WRITE 812 08:02:1312 0 EOF"); false when it can't be told.
bool fileLockedIn(std::string_view procLocks, dev_t device, ino_t inode);
bool fileIsLocked(const std::string& file, const std::string& procLocksFile);

}  // namespace qb
