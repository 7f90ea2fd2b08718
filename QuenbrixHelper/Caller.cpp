/*
 * Looks up the calling user in the user database and lets one thread run its file-system calls
 * with that user's ids and groups. systemUserLookup reads the password entry and group list, and
 * identifyCaller turns the result into a CallerIdentity, refusing root and users with no usable
 * home. CallerRights::assume records the thread's current file-system uid, gid and groups before
 * switching to the caller's, and its destructor switches back. If the destructor cannot restore
 * them, the process aborts.
 */
#include "QuenbrixHelper/Caller.h"

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace qb::helperd {
namespace {

// sysconf answers -1 when the system sets no limit, and a 16384-byte buffer is used then.
long bufferSize(int name) {
    const long size = ::sysconf(name);
    return size > 0 ? size : 16384;
}

}  // namespace

std::optional<UserEntry> systemUserLookup(uid_t uid) {
    std::vector<char> buffer(static_cast<size_t>(bufferSize(_SC_GETPW_R_SIZE_MAX)));
    passwd entry{};
    passwd* found = nullptr;
    // An unknown uid gives success with a null result, and any error gives a non-zero return; both
    // count as no entry.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    UserEntry user{
        entry.pw_name ? entry.pw_name : "", entry.pw_gid, entry.pw_dir ? entry.pw_dir : "", {}};
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When 64 slots are too few, getgrouplist fails and writes the needed size into count. For
    // example, a user in 70 groups makes the first call fail and set count to 70, and the second
    // call then fills 70 slots; if that also fails, the list is left empty.
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) count = 0;
    }
    // Shrinks the list to the slots actually filled, e.g. 64 down to 5 when the first call found
    // five groups.
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    user.groups = std::move(groups);
    return user;
}

std::optional<CallerIdentity> identifyCaller(uid_t peerUid, const UserLookup& users) {
    if (peerUid == 0 || !users) return std::nullopt;
    const auto entry = users(peerUid);
    if (!entry || entry->home.empty() || entry->home == "/") return std::nullopt;
    auto groups = entry->groups;
    // The primary group is added when the lookup left it out, so the kernel counts it among her
    // groups.
    if (std::find(groups.begin(), groups.end(), entry->gid) == groups.end()) {
        groups.push_back(entry->gid);
    }
    return CallerIdentity{peerUid, entry->gid, entry->name, entry->home, std::move(groups)};
}

namespace {

// setfsuid and setfsgid answer with the previous value whatever happens; asking
// again with an impossible id reads the current one back.
bool fsuidIs(uid_t uid) {
    return static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == uid;
}
bool fsgidIs(gid_t gid) {
    return static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == gid;
}

// The C library's setgroups changes every thread of the process; the system
// call itself changes only this one.
bool setThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// The return values are ignored; success is judged only by reading both ids back.
bool setThreadIds(uid_t uid, gid_t gid) {
    ::syscall(SYS_setfsgid, gid);
    ::syscall(SYS_setfsuid, uid);
    return fsgidIs(gid) && fsuidIs(uid);
}

}  // namespace

CallerRights::CallerRights(uid_t uid, gid_t gid, std::vector<gid_t> groups)
    : savedUid_(uid), savedGid_(gid), savedGroups_(std::move(groups)) {}

// The moved-from object becomes inactive, so only one object restores the credentials on
// destruction.
CallerRights::CallerRights(CallerRights&& other) noexcept
    : active_(std::exchange(other.active_, false)),
      savedUid_(other.savedUid_),
      savedGid_(other.savedGid_),
      savedGroups_(std::move(other.savedGroups_)) {}

std::optional<CallerRights> CallerRights::assume(const CallerIdentity& caller) {
    const int count = ::getgroups(0, nullptr);
    if (count < 0) return std::nullopt;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // Fails if the group count changed between the two calls.
    if (::getgroups(count, groups.data()) != count) return std::nullopt;
    auto wanted = caller.groups;
    std::sort(wanted.begin(), wanted.end());
    std::sort(groups.begin(), groups.end());
    // Both lists are sorted, so order doesn't matter; equal sets skip setgroups. savedGroups_
    // keeps this sorted order, and the destructor relies on that when it compares.
    const bool sameGroups = wanted == groups;
    // What the thread uses now, which may already be someone's rights.
    const auto uid = static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
    const auto gid = static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1)));
    // Built active before anything is changed, so every early return below restores the thread.
    CallerRights saved(uid, gid, std::move(groups));
    // The checks short-circuit: the ids are set only after the groups succeeded or were already
    // right.
    if (caller.uid == 0 || (!sameGroups && !setThreadGroups(caller.groups)) ||
        !setThreadIds(caller.uid, caller.gid)) {
        return std::nullopt;  // the destructor of `saved` puts back what was changed
    }
    return saved;
}

CallerRights::~CallerRights() {
    if (!active_) return;
    int count = ::getgroups(0, nullptr);
    std::vector<gid_t> current(static_cast<size_t>(std::max(count, 0)));
    count = ::getgroups(count, current.data());
    std::sort(current.begin(), current.end());
    // If getgroups failed, the groups are treated as different and set again.
    const bool sameGroups = count >= 0 && current == savedGroups_;
    if (!setThreadIds(savedUid_, savedGid_) || (!sameGroups && !setThreadGroups(savedGroups_))) {
        // Going on with half of someone else's rights is worse than stopping.
        std::abort();
    }
}

}  // namespace qb::helperd
