#pragma once

#include <ctime>
#include <string>

#include "QuenbrixHelper/Caller.h"
#include "QuenbrixHelper/Validation.h"
#include "shared/TrashInfo.h"

namespace qb::helperd {

struct TrashMove {
    bool ok = false;
    std::string message;  // the failure, "" on success
    std::string trashedName;
};

// Moves a validated item into the caller's freedesktop home Trash
// (~/.local/share/Trash), acting as the caller's own file manager would, with
// her own rights: a .trashinfo with the original path and the deletion time,
// its name reserved with O_EXCL before the item moves. The first free name of
// "name", "name 1" … "name 499" is used, each shortened by trashName. Nothing
// is ever given to the caller: the item keeps its owner. Only an item of the
// whole system (already allowed by polkit) is moved with root's rights.
TrashMove moveToUserTrash(const Target& source, const CallerIdentity& caller, std::time_t now);

}  // namespace qb::helperd
