#pragma once

#include <string>

namespace qb {

// The outcome of moving one item to the user's Trash.
struct TrashOutcome {
    bool ok = false;
    std::string trashedPath;  // where the item now lives; "" when unknown
    std::string error;        // a description when !ok
};

// The user's Trash as the desktop keeps it, so a file manager can put items back.
class Trash {
  public:
    virtual ~Trash() = default;
    // Moves `path` (never following a final symbolic link) into the Trash of its
    // volume; never replaces anything already there.
    virtual TrashOutcome moveToTrash(const std::string& path) = 0;
};

}  // namespace qb
