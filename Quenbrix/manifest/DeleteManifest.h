#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace qb {

// The append-only record of every removal, one tab-separated line per item:
// "quenbrix/tidy-manifest.log" in the user's state folder ($XDG_STATE_HOME).
std::string manifestPath(const std::string& stateHome);
// The manifest of the user whose home is `home`: $XDG_STATE_HOME when it is
// absolute, else ~/.local/state.
std::string defaultManifestFile(const std::string& home);

// "\" → "\\", tab → "\t", line feed → "\n", carriage return → "\r", and every byte
// that is not part of well-formed UTF-8 → "\xhh" (two lower-case hex digits), so
// the log stays UTF-8 and the restore tool can give back the exact name.
std::string manifestEscape(std::string_view text);
// UTC, to the second, ending in Z: 2026-01-31T23:59:59Z.
std::string manifestTimestamp(std::chrono::system_clock::time_point when);

enum class ManifestMode { trash, permanent };

// "" line then "=== <time>  Tidy run · N items · mode=… ===" (returned as two lines).
std::string runHeaderLine(std::chrono::system_clock::time_point when, std::int64_t itemCount,
                          ManifestMode mode);
// "" line then "=== <time>  <kind> · <name> ===". The name comes from an app's
// own files or the user's typing, so it is escaped: it can't start a line of its own.
std::string namedRunHeaderLine(std::chrono::system_clock::time_point when, std::string_view kind,
                               std::string_view name);
std::string trashedLine(std::chrono::system_clock::time_point when, std::string_view category,
                        std::int64_t bytes, std::string_view path, std::string_view trashedPath);
std::string deletedLine(std::chrono::system_clock::time_point when, std::string_view category,
                        std::int64_t bytes, std::string_view path);
std::string failedLine(std::chrono::system_clock::time_point when, std::string_view category,
                       std::int64_t bytes, std::string_view path, std::string_view error);
std::string quarantinedLine(std::chrono::system_clock::time_point when, std::string_view source,
                            std::string_view destination);
std::string refusedLine(std::chrono::system_clock::time_point when, std::string_view reason,
                        std::string_view path);

// Appends `line` plus a line feed to the manifest file `manifest` (see
// manifestPath), creating its folder when needed. Succeeds only when every byte
// reached the disk: a permanent deletion must never follow a failure.
Status manifestAppend(const std::string& manifest, std::string_view line);

}  // namespace qb
