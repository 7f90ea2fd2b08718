#pragma once

// The disk map's changes to items that keep them (moving, archiving), apart
// from the page messages that ask for them.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ToolRunner.h"

namespace qb {

// Moves one item into `folder` under its own name or the first free numbered
// one ("name 2.ext"); never replaces anything. Across volumes it copies, then
// deletes the original.
[[nodiscard]] Status moveInto(const std::string& path, const std::string& folder);

// zip's compression flag for a level the page names: "high", "low", else medium.
const char* zipLevelFlag(const std::string& level);

// Archives one item with zip next to itself as "name.zip" (or the first free
// "name n.zip"); the archive's size, or nothing on failure.
std::optional<std::int64_t> zipItem(ToolRunner& tools, const std::string& path, const char* flag);

}  // namespace qb
