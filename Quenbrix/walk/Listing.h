#pragma once

#include <dirent.h>
#include <time.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// One directory entry as the kernel lists it: its name and d_type (DT_UNKNOWN
// when the file system does not say).
struct ListedEntry {
    std::string name;
    unsigned char type = 0;
};

// Every entry of a folder, hidden ones included, in the order the file system
// keeps them ("." and ".." left out); nothing
// when the folder cannot be opened or read. A final link is not followed.
std::optional<std::vector<ListedEntry>> listEntries(const std::string& path);
// The same for an open directory descriptor (read from its current offset).
std::optional<std::vector<ListedEntry>> listEntriesAt(int dirFd);

// Opens a folder for reading without following a final link.
int openFolder(const std::string& path);
int openFolderAt(int parentFd, const char* name);

// Reads one batch of raw entries with getdents64 into `buffer`; the byte count,
// 0 at the end, -1 on an error.
long readEntries(int dirFd, char* buffer, std::size_t size);

// A file time as seconds since 1970-01-01 UTC, as the page's "mtime" carries it.
inline double epochSeconds(const timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Walks the raw entries of one batch: `visit(name, d_type)` for each, "." and ".." skipped.
template <typename Visit>
void forEachEntry(const char* buffer, long bytes, Visit&& visit);

}  // namespace qb

#include "walk/Listing.inl"
