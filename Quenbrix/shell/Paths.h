#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Volume.h"

namespace qb {

// "~" and a leading "~/" become the home folder; "~user" and everything else stay as given.
std::string expandTilde(std::string_view path, std::string_view home);

// Total and available capacity of the volume holding the home folder; 0 when unknown.
VolumeCapacity diskSpace(const std::string& home);

// Decimal units, KB/MB/GB only: "Zero KB", "1 KB", "12 MB", "1.5 GB".
std::string formatBytes(std::int64_t bytes);

}  // namespace qb
