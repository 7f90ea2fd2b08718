/*
 * Identifies the process on the other end of a Unix socket and decides whether it runs a given
 * program file. peerCredentials takes the pid and ids from the kernel along with a pidfd for the
 * process. runsTrustedProgram then requires the program file and every folder above it to be
 * changeable only by root. It matches the running executable by device and inode, and only
 * afterwards confirms through the pidfd that the pid still names the peer.
 */
#include "QuenbrixHelper/PeerCheck.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "shared/PathText.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace qb::helperd {
namespace {

// Passes when the item is owned by root and not writable by group or others, or when it is a
// root-owned sticky folder. For example, mode 01777 owned by uid 0 passes and mode 0775 owned by
// uid 0 fails.
bool onlyRootMayChange(const struct stat& info) {
    if (info.st_uid != 0) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX);
}

// The pid a pidfd stands for, -1 once the process has been reaped.
std::optional<long> pidOf(int pidfd) {
    // The fdinfo of a pidfd carries a "Pid:" line. "Pid:\t4242" yields 4242 through strtol, and a
    // file without that line yields nullopt.
    std::ifstream fdinfo("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    while (std::getline(fdinfo, line)) {
        if (line.rfind("Pid:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    }
    return std::nullopt;
}

}  // namespace

std::optional<PeerCredentials> peerCredentials(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0) {
        return std::nullopt;
    }
    PeerCredentials peer{credentials.pid, credentials.uid, credentials.gid, {}};
    int pidfd = -1;
    length = sizeof pidfd;
    // The fallback opens whichever process holds that pid right now. A peer for which neither way
    // gives a pidfd is refused below.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
        peer.pidfd.reset(pidfd);
    } else {
        peer.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0)));
    }
    if (!peer.pidfd) return std::nullopt;
    return peer;
}

bool isRootControlledProgram(const std::string& path, struct stat* info) {
    const auto canonical = realPath(path);
    if (!canonical) return false;
    std::string folder = *canonical;
    if (::stat(folder.c_str(), info) != 0 || !S_ISREG(info->st_mode) || !onlyRootMayChange(*info)) {
        return false;
    }
    // Checks each parent up to the root. For /usr/bin/q it visits /usr/bin, then /usr, then /, and
    // stops once the text is one character long.
    while (folder.size() > 1) {
        folder.resize(folder.rfind('/') == 0 ? 1 : folder.rfind('/'));
        struct stat parent {};
        if (::stat(folder.c_str(), &parent) != 0 || !onlyRootMayChange(parent)) return false;
    }
    return true;
}

bool runsTrustedProgram(const PeerCredentials& peer, const std::string& trustedProgram) {
    struct stat trusted {};
    if (trustedProgram.empty() || !isRootControlledProgram(trustedProgram, &trusted)) return false;
    struct stat running {};
    if (::stat(("/proc/" + std::to_string(peer.pid) + "/exe").c_str(), &running) != 0) {
        return false;
    }
    // Only now that the program has been read: if the process behind the pidfd
    // still has this pid, the pid was not reused and the file was the peer's.
    if (pidOf(peer.pidfd.get()) != static_cast<long>(peer.pid)) return false;
    return running.st_dev == trusted.st_dev && running.st_ino == trusted.st_ino;
}

}  // namespace qb::helperd
