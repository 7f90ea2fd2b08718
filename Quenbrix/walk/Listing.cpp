/*
 * Opens folders with O_DIRECTORY and O_NOFOLLOW, so anything but a real folder, including a final
 * link, fails to open. Raw entry batches come from the getdents64 system call. listEntriesAt reads
 * batches until it gets 0 and collects each named entry through forEachEntry.
 */
#include "walk/Listing.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

namespace qb {

namespace {
// O_CLOEXEC keeps these descriptors from being inherited by programs started with exec.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kListBuffer = 32 * 1024;
}  // namespace

int openFolder(const std::string& path) {
    return ::open(path.c_str(), kFolderFlags);
}

int openFolderAt(int parentFd, const char* name) {
    return ::openat(parentFd, name, kFolderFlags);
}

long readEntries(int dirFd, char* buffer, std::size_t size) {
    return ::syscall(SYS_getdents64, dirFd, buffer, size);
}

std::optional<std::vector<ListedEntry>> listEntriesAt(int dirFd) {
    // Reused per thread: listing a folder allocates only the names it returns.
    static thread_local std::unique_ptr<char[]> owner;
    if (!owner) owner = std::make_unique<char[]>(kListBuffer);
    char* const buffer = owner.get();
    std::vector<ListedEntry> entries;
    for (;;) {
        const long bytes = readEntries(dirFd, buffer, kListBuffer);
        // A read error partway through discards the entries already gathered.
        if (bytes < 0) return std::nullopt;
        if (bytes == 0) break;
        forEachEntry(buffer, bytes, [&](const char* name, unsigned char type) {
            entries.push_back({name, type});
        });
    }
    return entries;
}

std::optional<std::vector<ListedEntry>> listEntries(const std::string& path) {
    const int fd = openFolder(path);
    if (fd < 0) return std::nullopt;
    auto entries = listEntriesAt(fd);
    ::close(fd);
    return entries;
}

}  // namespace qb
