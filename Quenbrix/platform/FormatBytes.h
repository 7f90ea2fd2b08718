#pragma once

#include <cstdint>
#include <string>

namespace qb {

// A size as the user reads it. Decimal units, KB/MB/GB only, as the desktop's
// file manager counts them: "Zero KB", "1 KB", "12 MB", "1.5 GB".
std::string formatBytes(std::int64_t bytes);

}  // namespace qb
