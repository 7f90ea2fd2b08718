#include "QuenbrixHelper/Caller.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace qb::helperd {
namespace {

long bufferSize(int name) {
    const long size = ::sysconf(name);
    return size > 0 ? size : 16384;
}

}  // namespace

std::optional<UserEntry> systemUserLookup(uid_t uid) {
    std::vector<char> buffer(static_cast<size_t>(bufferSize(_SC_GETPW_R_SIZE_MAX)));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    UserEntry user{
        entry.pw_name ? entry.pw_name : "", entry.pw_gid, entry.pw_dir ? entry.pw_dir : "", {}};
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) count = 0;
    }
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    user.groups = std::move(groups);
    return user;
}

std::vector<gid_t> groupIds(const std::vector<std::string>& names) {
    std::vector<gid_t> ids;
    std::vector<char> buffer(static_cast<size_t>(bufferSize(_SC_GETGR_R_SIZE_MAX)));
    for (const auto& name : names) {
        group entry{};
        group* found = nullptr;
        if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found) {
            ids.push_back(entry.gr_gid);
        }
    }
    return ids;
}

std::optional<CallerIdentity> identifyCaller(uid_t peerUid, const UserLookup& users,
                                             const std::vector<gid_t>& administratorGroups) {
    if (peerUid == 0 || !users) return std::nullopt;
    const auto entry = users(peerUid);
    if (!entry || entry->home.empty() || entry->home == "/") return std::nullopt;
    CallerIdentity caller{peerUid, entry->gid, entry->name, entry->home, false};
    for (const gid_t id : entry->groups) {
        if (std::find(administratorGroups.begin(), administratorGroups.end(), id) !=
            administratorGroups.end()) {
            caller.administrator = true;
        }
    }
    return caller;
}

}  // namespace qb::helperd
