#pragma once

// Small file operations of the item actions, all relative to no working
// folder and none following a final symbolic link.

#include <string>

#include "platform/Files.h"
#include "platform/Result.h"

namespace qb {

// True when something (a dangling link included) is at `path`.
bool pathExists(const std::string& path);

// Copies an item (folders recursively, links as links) to `to`, which must not
// exist. Used only to move across volumes. True on success; a partial copy is removed.
bool copyTree(const std::string& from, const std::string& to);

// A new random UUID in its standard upper-case text form.
std::string newUuid();

// `folder` + "/" + `name`, without doubling the root's slash.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace qb
