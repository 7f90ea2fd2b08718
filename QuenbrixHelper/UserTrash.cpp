#include "QuenbrixHelper/UserTrash.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

// Opens a folder that belongs to the Trash itself, creating it with mode 0700
// when it is missing. Made with the caller's rights, it is hers from the start.
UniqueFd openOrCreateOwned(int parent, const char* name, const CallerIdentity& caller) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return {};
    return openOwned(parent, name, caller.uid);
}

}  // namespace

TrashMove moveToUserTrash(const Target& source, const CallerIdentity& caller, std::time_t now) {
    // The Trash and its records are made with the caller's own rights, so they
    // are hers without any chown, and nothing she could not reach is touched.
    auto rights = CallerRights::assume(caller);
    if (!rights) return {false, failure(kCantActAsYou), ""};
    // Only the Trash may be created here; a missing home, ~/.local or
    // ~/.local/share is an error.
    UniqueFd home(caller.home.empty() || caller.home.front() != '/'
                      ? -1
                      : ::open(caller.home.c_str(), kWalkFlags & ~O_NOFOLLOW));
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
    const long limit = ::fpathconf(info.get(), _PC_NAME_MAX);
    const std::size_t nameLimit = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;

    struct stat before {};
    if (::fstatat(source.parent.get(), source.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        return {false, failure(std::strerror(errno)), ""};
    }
    const std::string record = trashInfoRecord(source.path, now);

    for (int n = 0; n < kMaxCandidates; ++n) {
        const std::string candidate = trashName(source.name, n, nameLimit);
        if (candidate.empty()) return {false, failure(std::strerror(ENAMETOOLONG)), ""};
        const std::string infoName = candidate + kTrashInfoSuffix;
        const auto written = writeTrashInfo(info.get(), candidate, record);
        if (written.writeFailed) {
            const auto why = failure("couldn't write its Trash record");
            if (written.recordLeft)
                return {false, why + " (and a partial record is left behind)", ""};
            return {false, why, ""};
        }
        if (written.error == EEXIST) continue;
        if (written.error != 0) return {false, failure(std::strerror(written.error)), ""};
        // An item of the whole system was allowed by polkit and is moved with
        // root's rights; the caller's own item moves with hers.
        if (source.systemWide) rights.reset();
        const int moved = ::renameat2(source.parent.get(), source.name.c_str(), files.get(),
                                      candidate.c_str(), RENAME_NOREPLACE);
        const int error = errno;
        if (source.systemWide) {
            if (auto again = CallerRights::assume(caller)) rights.emplace(std::move(*again));
        }
        if (moved != 0) {
            const bool cleaned = rights && ::unlinkat(info.get(), infoName.c_str(), 0) == 0;
            if (error == EEXIST && cleaned) continue;  // a file of that name without a record
            if (!cleaned) return {false, failure("a stale Trash record is left behind"), ""};
            return {false, failure(std::strerror(error)), ""};
        }
        return {true, "", candidate};
    }
    return {false, "couldn't find a free name in the Trash", ""};
}

}  // namespace qb::helperd
