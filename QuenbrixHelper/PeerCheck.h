#pragma once

// Who may talk to the daemon at all.
//
// Elsewhere the daemon would demand that a client's code signature name the
// app and its maker's certificate. Linux has no code signatures, so the check
// here is on the program file instead: the connecting process must be running
// the installed Quenbrix program itself — the same file by device and inode
// (never the text of /proc/<pid>/exe, which gains " (deleted)" once the
// program is upgraded), owned by root and not writable by group or others,
// inside folders that only root can change (root-owned and not writable by
// others; a sticky root-owned folder such as /tmp also qualifies, since no one
// else can replace an entry there). A peer that fails is closed before a byte
// of its request is read.
//
// This is defence in depth, never a boundary: any user can run the installed
// program under LD_PRELOAD, a GTK module or ptrace, or exec it right after
// connecting. No job relies on it; each acts with the caller's own rights on
// her own things and asks polkit about anything of the whole system, and
// root is never served.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "shared/UniqueFd.h"

namespace qb::helperd {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;  // effective user id at connect time
    gid_t gid = 0;
    // The peer process itself, so its pid cannot be reused behind our back
    // (SO_PEERPIDFD, Linux 6.5; pidfd_open as a narrower fallback).
    UniqueFd pidfd;
};

std::optional<PeerCredentials> peerCredentials(int socket);

// Whether `path` is a program file only root can change; fills `info` then.
bool isRootControlledProgram(const std::string& path, struct stat* info);

bool runsTrustedProgram(const PeerCredentials& peer, const std::string& trustedProgram);

}  // namespace qb::helperd
