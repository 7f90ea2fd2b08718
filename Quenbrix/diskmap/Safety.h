#pragma once

// The path safety classifier: the level every disk-map item carries
// and the gate every removing, moving, archiving or recompressing action passes.

#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"  // lastComponent, standardPath, realPath

namespace qb {

namespace safety {
inline constexpr std::string_view kProtected = "protected";
inline constexpr std::string_view kSafe = "safe";
inline constexpr std::string_view kReview = "review";
}  // namespace safety

namespace refusal {
inline constexpr std::string_view kGone = "no longer there";
inline constexpr std::string_view kTooHigh = "too high up to touch safely";
inline constexpr std::string_view kSystem = "protected by the system";
inline constexpr std::string_view kMarked = "marked protected in the map";
inline constexpr std::string_view kOtherOwner = "owned by another user — needs admin";
}  // namespace refusal

// "protected", "safe" or "review" for a path. Reads no file system.
std::string safetyLevel(std::string_view path);
// The root and the folders the system owns (/usr, /etc, /boot, /proc, /sys,
// /dev, /run, /var/lib, /lib*, /bin, /sbin), themselves and all below them.
bool isSystemPlace(std::string_view path);

struct RefusedPath {
    std::string path;    // as the caller gave it
    std::string reason;  // one of the refusal texts
};

struct Screening {
    std::vector<std::string> allowed;  // standard form, input order
    std::vector<RefusedPath> refused;  // input order
    // The input text of each allowed path, parallel to `allowed` (answers that
    // echo "the path as the page sent it" need it).
    std::vector<std::string> allowedAsGiven;
};

// Splits `paths` into what an action may touch and what it must leave alone.
// Besides the rules on the standard form, the item's real location (its
// folder with links resolved) and, for a symbolic link, what it points to must
// pass the same height, prefix and level rules. Relative and empty paths are
// "no longer there": nothing is ever resolved against the working folder.
Screening screenForRemoval(const std::vector<std::string>& paths, bool checkOwner,
                           const std::string& home);

// "\n\nSkipped:\n• name — reason…" for the first six, then "\n… and N more".
std::string skippedNote(const std::vector<RefusedPath>& refused);

// The text after the last "." of the last component; "" when there is none or
// the only "." leads the name (".Trash").
std::string pathExtension(std::string_view path);
// Lower case: Unicode for UTF-8 text, ASCII only for other bytes.
std::string lowerText(std::string_view text);

// The folder prefixes no action may reach into: operating-system folders, then
// this system's own.
const std::vector<std::string_view>& protectedPrefixes();

}  // namespace qb
