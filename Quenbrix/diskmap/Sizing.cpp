/*
 * Measures allocated bytes with nftw, whose callback gets no user data. The running total
 * therefore lives in a thread-local accumulator, which folderSize resets before each walk.
 */
#include "diskmap/Sizing.h"

#include <ftw.h>
#include <sys/stat.h>

#include <atomic>

namespace qb {
namespace {

// Placeholder walk until the parallel walker lands; same answers, one thread.
thread_local std::int64_t walkTotal = 0;

// Counts only regular files; returning 0 keeps nftw going.
int addRegular(const char*, const struct stat* info, int type, struct FTW*) {
    if (type == FTW_F && S_ISREG(info->st_mode)) walkTotal += info->st_blocks * 512;
    return 0;
}

}  // namespace

std::int64_t folderSize(const std::string& path) {
    struct stat info {};
    // lstat makes a link to a folder measure 0.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
    walkTotal = 0;
    ::nftw(path.c_str(), addRegular, 64, FTW_PHYS);
    return walkTotal;
}

std::int64_t itemSize(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    if (S_ISDIR(info.st_mode)) return folderSize(path);
    return S_ISREG(info.st_mode) ? info.st_blocks * 512 : 0;
}

}  // namespace qb
