#include "platform/Privacy.h"

namespace qb {

// Linux has no per-app gate on reading the user's files.
bool hasFullDiskAccess() {
    return true;
}

}  // namespace qb
