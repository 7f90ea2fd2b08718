#pragma once

#include <cstdint>

namespace qb {

namespace detail {
// The kernel's linux_dirent64 record.
struct KernelDirent {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};
}  // namespace detail

template <typename Visit>
void forEachEntry(const char* buffer, long bytes, Visit&& visit) {
    for (long at = 0; at < bytes;) {
        const auto* entry = reinterpret_cast<const detail::KernelDirent*>(buffer + at);
        at += entry->reclen;
        const char* name = entry->name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        visit(name, entry->type);
    }
}

}  // namespace qb
