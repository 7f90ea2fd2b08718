#pragma once

// Shared pieces of the helper tests: a caller who is never root (the daemon
// refuses root), fixture folders handed to that caller, and tool stand-ins.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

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

inline helperd::CallerIdentity testCaller(const std::string& home, bool administrator = false) {
    return {callerUid(), callerGid(), runningAsRoot() ? "nobody" : "tester", home, administrator};
}

// A user database that knows only the caller.
inline helperd::UserLookup usersWithHome(const std::string& home) {
    return [home](uid_t uid) -> std::optional<helperd::UserEntry> {
        if (uid != callerUid()) return std::nullopt;
        return helperd::UserEntry{
            runningAsRoot() ? "nobody" : "tester", callerGid(), home, {callerGid()}};
    };
}

// The name of the caller's primary group, to make the caller an administrator.
inline std::string callerGroupName() {
    const auto* entry = ::getgrgid(callerGid());
    return entry ? entry->gr_name : "";
}

inline std::string writeScript(const std::string& path, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace qb::test
