#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/Files.h"  // lastComponent, standardPath, realPath

namespace qb::tidyfs {

struct Entry {
    std::string name;
    bool isDirectory = false;  // a real folder, never a link to one
};

enum class Hidden { skip, include };

// The immediate children of a folder, hidden entries skipped unless asked for,
// in byte order of their names so every scan lists the same way; unreadable → empty.
std::vector<Entry> sortedChildren(const std::string& folder, Hidden hidden = Hidden::skip);

bool exists(const std::string& path);       // without following a final link
bool isDirectory(const std::string& path);  // a real folder, not a link
bool isSymlink(const std::string& path);

// The parent folder's real location plus the last component; "" when the parent can't be resolved.
std::string resolvedParentPath(const std::string& path);

bool isInside(const std::string& path, const std::string& folder);  // strictly below it

// Every entry below `root` (not `root` itself), depth first, links not
// followed, unreadable folders skipped. `visit` gets the full path and whether
// it is a real folder.
void walk(const std::string& root,
          const std::function<void(const std::string& path, bool isDirectory)>& visit);

}  // namespace qb::tidyfs
