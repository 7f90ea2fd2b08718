#include "QuenbrixHelper/UserTrash.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qb::helperd {
namespace {

constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxCandidates = 500;

std::string failure(const std::string& why) {
    return "couldn't move it to the Trash: " + why;
}

bool ownedDirectory(int fd, uid_t owner) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == owner;
}

// Opens one existing folder of the way to the Trash: no link, the caller's.
UniqueFd openOwned(int parent, const char* name, uid_t owner) {
    UniqueFd fd(::openat(parent, name, kWalkFlags));
    if (fd && !ownedDirectory(fd.get(), owner)) fd.reset();
    return fd;
}

// Opens a folder that belongs to the Trash itself, creating it for the caller
// with mode 0700 when it is missing.
UniqueFd openOrCreateOwned(int parent, const char* name, const CallerIdentity& caller) {
    if (::mkdirat(parent, name, 0700) == 0) {
        UniqueFd created(::openat(parent, name, kWalkFlags));
        if (!created) return {};
        if (::fchownat(created.get(), "", caller.uid, caller.gid, AT_EMPTY_PATH) != 0) return {};
        return openOwned(parent, name, caller.uid);
    }
    if (errno != EEXIST) return {};
    return openOwned(parent, name, caller.uid);
}

std::string deletionDate(std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

std::string trashInfoPath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || std::strchr("/-_.~", byte);
        if (plain && byte != 0) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0x0F];
        }
    }
    return escaped;
}

TrashMove moveToUserTrash(const Target& source, const CallerIdentity& caller, std::time_t now) {
    // Only the Trash may be created here; a missing home, ~/.local or
    // ~/.local/share is an error, never something the daemon makes as root.
    char* canonical = ::realpath(caller.home.c_str(), nullptr);
    UniqueFd home(canonical ? ::open(canonical, kWalkFlags) : -1);
    std::free(canonical);
    if (!home || !ownedDirectory(home.get(), caller.uid)) {
        return {false, failure("your home folder can't be used"), ""};
    }
    UniqueFd local = openOwned(home.get(), ".local", caller.uid);
    UniqueFd share = local ? openOwned(local.get(), "share", caller.uid) : UniqueFd();
    if (!share) return {false, failure("~/.local/share is missing or isn't yours"), ""};
    UniqueFd trash = openOrCreateOwned(share.get(), "Trash", caller);
    UniqueFd files = trash ? openOrCreateOwned(trash.get(), "files", caller) : UniqueFd();
    UniqueFd info = trash ? openOrCreateOwned(trash.get(), "info", caller) : UniqueFd();
    if (!files || !info) return {false, failure("your Trash folder can't be used safely"), ""};

    struct stat before {};
    if (::fstatat(source.parent.get(), source.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        return {false, failure(std::strerror(errno)), ""};
    }
    const std::string record = "[Trash Info]\nPath=" + trashInfoPath(source.path) +
                               "\nDeletionDate=" + deletionDate(now) + "\n";

    for (int n = 0; n < kMaxCandidates; ++n) {
        const std::string candidate = n == 0 ? source.name : source.name + " " + std::to_string(n);
        const std::string infoName = candidate + ".trashinfo";
        UniqueFd infoFile(::openat(info.get(), infoName.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile) {
            if (errno == EEXIST) continue;
            return {false, failure(std::strerror(errno)), ""};
        }
        const bool written = ::fchown(infoFile.get(), caller.uid, caller.gid) == 0 &&
                             writeAll(infoFile.get(), record);
        infoFile.reset();
        if (!written) {
            ::unlinkat(info.get(), infoName.c_str(), 0);
            return {false, failure("couldn't write its Trash record"), ""};
        }
        if (::renameat2(source.parent.get(), source.name.c_str(), files.get(), candidate.c_str(),
                        RENAME_NOREPLACE) != 0) {
            const int error = errno;
            ::unlinkat(info.get(), infoName.c_str(), 0);
            if (error == EEXIST) continue;  // a file of that name without a record
            return {false, failure(std::strerror(error)), ""};
        }
        // Hand the item itself to the caller, but only if what now sits under
        // that name is the very item that was moved.
        UniqueFd moved(::openat(files.get(), candidate.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat after {};
        if (moved && ::fstat(moved.get(), &after) == 0 && after.st_dev == before.st_dev &&
            after.st_ino == before.st_ino) {
            ::fchownat(moved.get(), "", caller.uid, caller.gid, AT_EMPTY_PATH);
        }
        return {true, "", candidate};
    }
    return {false, "couldn't find a free name in the Trash", ""};
}

}  // namespace qb::helperd
