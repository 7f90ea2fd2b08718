#pragma once

#include <unistd.h>

#include <initializer_list>
#include <string>

namespace qb {

// Where a tool lives differs between distributions (/usr/sbin, /sbin,
// /usr/bin). The first candidate that is an executable file below `root` wins;
// with none, the first candidate stands, so the runner reports it missing.
inline std::string firstExecutable(const std::string& root,
                                   std::initializer_list<const char*> candidates) {
    const std::string prefix = root == "/" ? "" : root;
    for (const char* candidate : candidates) {
        if (::access((prefix + candidate).c_str(), X_OK) == 0) return candidate;
    }
    return *candidates.begin();
}

}  // namespace qb
