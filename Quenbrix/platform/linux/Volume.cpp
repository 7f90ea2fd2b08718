#include "platform/Volume.h"

#include <sys/statvfs.h>

namespace qb {

VolumeCapacity volumeCapacity(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return {};
    const auto unit = static_cast<std::int64_t>(info.f_frsize ? info.f_frsize : info.f_bsize);
    // Available to an ordinary user, like "available for important usage": root's reserve excluded.
    return {static_cast<std::int64_t>(info.f_blocks) * unit,
            static_cast<std::int64_t>(info.f_bavail) * unit};
}

std::int64_t freeSpace(const std::string& path) {
    return volumeCapacity(path).available;
}

}  // namespace qb
