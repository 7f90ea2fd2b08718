#pragma once

// Shared pieces of the helper tests: a caller who is never root (the daemon
// refuses root), fixture folders handed to that caller, and tool stand-ins.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "QuenbrixHelper/Caller.h"
#include "QuenbrixHelper/Jobs.h"

namespace qb::test {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

inline bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Root runs the tests as "nobody"'s daemon; anyone else is their own caller.
inline uid_t callerUid() {
    return runningAsRoot() ? kNobody : ::geteuid();
}
inline gid_t callerGid() {
    return runningAsRoot() ? kNogroup : ::getegid();
}

// Hands a fixture tree to the caller (links themselves, never their targets).
inline void giveToCaller(const std::string& path) {
    if (!runningAsRoot()) return;
    ::lchown(path.c_str(), callerUid(), callerGid());
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
        ::lchown(entry.path().c_str(), callerUid(), callerGid());
    }
}

// The caller's groups: just her own as "nobody", whatever this process has otherwise
// (a user who is not root can't give up groups).
inline std::vector<gid_t> callerGroups() {
    if (runningAsRoot()) return {callerGid()};
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(
        std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    groups.push_back(callerGid());
    return groups;
}

inline helperd::CallerIdentity testCaller(const std::string& home) {
    return {callerUid(), callerGid(), runningAsRoot() ? "nobody" : "tester", home, callerGroups()};
}

// A user database that knows only the caller.
inline helperd::UserLookup usersWithHome(const std::string& home) {
    return [home](uid_t uid) -> std::optional<helperd::UserEntry> {
        if (uid != callerUid()) return std::nullopt;
        return helperd::UserEntry{runningAsRoot() ? "nobody" : "tester", callerGid(), home,
                                  callerGroups()};
    };
}

// polkit as a test wants it: one verdict for everyone, and a count of questions.
class FakeAuthority final : public helperd::Authority {
  public:
    helperd::Authorization verdict = helperd::Authorization::denied;
    // When set, only this uid gets `verdict`; everyone else is denied.
    std::optional<uid_t> onlyFor;
    std::atomic<int> asked{0};
    helperd::Authorization check(const helperd::PeerProcess& peer) override {
        ++asked;
        if (onlyFor && peer.uid != *onlyFor) return helperd::Authorization::denied;
        return verdict;
    }
};

inline std::string writeScript(const std::string& path, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace qb::test
