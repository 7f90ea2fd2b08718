/*
 * Small path helpers for the item actions: an existence test that sees links themselves, a
 * recursive copy that refuses an existing target and removes what a failed copy left, random UUID
 * text, and joining a folder with a name.
 */
#include "diskmap/FileOps.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "walk/Listing.h"

namespace qb {

bool pathExists(const std::string& path) {
    // lstat reports the link, not its target, so a dangling link counts as present.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool copyTree(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    std::error_code error;
    // An existing target is refused before copying, so nothing already there is merged into or
    // overwritten.
    if (pathExists(to)) return false;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        (void)removeTree(to);  // best effort: the copy failed either way
        return false;
    }
    return true;
}

std::string newUuid() {
    unsigned char bytes[16] = {};
    ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        // Never expected; fall back to something unique enough for a temporary name.
        const auto seed = static_cast<unsigned long long>(::getpid()) ^
                          static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&got));
        for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(seed >> ((i % 8) * 8));
    }
    // These two bytes mark the value as a version 4, variant 1 UUID, whatever the random bytes
    // were.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // "/" and "a" give "/a"; "/x" and "a" give "/x/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace qb
