#pragma once

#include <ctime>
#include <string>

#include "QuenbrixHelper/Caller.h"
#include "QuenbrixHelper/Validation.h"

namespace qb::helperd {

struct TrashMove {
    bool ok = false;
    std::string message;  // the failure, "" on success
    std::string trashedName;
};

// Moves a validated item into the caller's freedesktop home Trash
// (~/.local/share/Trash), acting as the caller's own file manager would: a
// .trashinfo with the original path and the deletion time, owned by the
// caller, its name reserved with O_EXCL before the item moves. The first free
// name of "name", "name 1" … "name 499" is used. The item keeps its own
// contents; only the item itself (never a link's target) is given to the caller.
TrashMove moveToUserTrash(const Target& source, const CallerIdentity& caller, std::time_t now);

// "%"-escapes a path the way .trashinfo files carry it.
std::string trashInfoPath(std::string_view path);

}  // namespace qb::helperd
