#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::volumes {

// The PRETTY_NAME of the system installed on the file system mounted at
// `mount`: etc/os-release, else usr/lib/os-release. A volume is anyone's
// content, so the file is read the careful way — a link as the last component
// is not followed, links on the way resolve only inside the mount, and only a
// regular file of at most 64 KiB is read (no FIFO, no device).
std::optional<std::string> readOsRelease(const std::string& mount);

// The PRETTY_NAME of an os-release text; "Linux" when the file names none.
std::string prettyNameOf(std::string_view osRelease);

inline constexpr std::size_t kOsReleaseLimit = 64 * 1024;

}  // namespace qb::volumes
