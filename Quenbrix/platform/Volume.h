#pragma once

#include <cstdint>
#include <string>

namespace qb {

struct VolumeCapacity {
    std::int64_t total = 0;
    std::int64_t available = 0;
};

// Capacity of the volume holding `path`; zeros when the system won't say.
VolumeCapacity volumeCapacity(const std::string& path);
// The bytes the user may still write on the volume holding `path`; 0 when unknown.
std::int64_t freeSpace(const std::string& path);

}  // namespace qb
