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
// Group names to ids; unknown names are left out.
std::vector<gid_t> groupIds(const std::vector<std::string>& names);

// The user on whose behalf a request runs.
struct CallerIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    bool administrator = false;
};

inline constexpr const char* kUnidentified = "couldn't identify the calling user";

// The caller behind a peer's user id, or nothing when the daemon must not act
// for it: root (a root process needs no helper, and serving it would let any
// root-owned process borrow the daemon), a user the database does not know, or
// a user whose home is missing, empty or "/".
std::optional<CallerIdentity> identifyCaller(uid_t peerUid, const UserLookup& users,
                                             const std::vector<gid_t>& administratorGroups);

}  // namespace qb::helperd
