#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb::helperd {

// One entry of the user database, as far as the daemon cares.
struct UserEntry {
    std::string name;
    gid_t gid = 0;
    std::string home;
    std::vector<gid_t> groups;  // primary and supplementary
};

// The user database; the real one reads getpwuid_r and getgrouplist.
using UserLookup = std::function<std::optional<UserEntry>(uid_t)>;
std::optional<UserEntry> systemUserLookup(uid_t uid);
// The user on whose behalf a request runs.
struct CallerIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    std::vector<gid_t> groups;  // primary and supplementary, as the kernel will see them
};

inline constexpr const char* kUnidentified = "couldn't identify the calling user";

// The caller behind a peer's user id, or nothing when the daemon must not act
// for it: root (a root process needs no helper, and serving it would let any
// root-owned process borrow the daemon), a user the database does not know, or
// a user whose home is missing, empty or "/".
std::optional<CallerIdentity> identifyCaller(uid_t peerUid, const UserLookup& users);

// While one of these lives, the file-system calls of the thread that made it
// run with the caller's file-system uid and gid and her groups (setfsuid,
// setfsgid and the raw setgroups system call, all of which change only the
// calling thread), so the kernel's own permission checks apply to her as to
// any of her programs. Root's rights return when it ends; a thread that
// cannot get them back is not allowed to go on.
class CallerRights {
  public:
    // Nothing when the thread's credentials could not be changed.
    static std::optional<CallerRights> assume(const CallerIdentity& caller);
    CallerRights(CallerRights&& other) noexcept;
    CallerRights& operator=(CallerRights&&) = delete;
    CallerRights(const CallerRights&) = delete;
    ~CallerRights();

  private:
    CallerRights(uid_t uid, gid_t gid, std::vector<gid_t> groups);
    bool active_ = true;
    uid_t savedUid_;
    gid_t savedGid_;
    std::vector<gid_t> savedGroups_;
};

inline constexpr const char* kCantActAsYou = "couldn't act with your own rights";

}  // namespace qb::helperd
