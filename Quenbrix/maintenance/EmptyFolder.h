#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

// What emptying a folder did: entries removed, and entries it had to leave
// (unreadable, busy, on another mount).
struct EmptyTally {
    std::int64_t removed = 0;
    std::int64_t left = 0;
    bool missing = false;  // the folder itself wasn't there (or was a link): nothing done
};

// Removes everything inside `folder`, which stays. Every step is relative to an
// open folder descriptor (openat with O_NOFOLLOW, unlinkat), so a link is removed
// as a link and never followed, and a folder on another file system (a mount
// point inside the Trash) is left alone rather than emptied.
EmptyTally emptyFolder(const std::string& folder);

// The mount points listed in a /proc/self/mountinfo text, with its octal
// escapes ("\040" for a space) undone.
std::vector<std::string> parseMountPoints(const std::string& mountinfo);

}  // namespace qb
