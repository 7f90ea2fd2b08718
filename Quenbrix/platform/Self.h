#pragma once

#include <string>

namespace qb {

// The absolute path of the running program ("" when the system won't say).
std::string ownExecutablePath();

// The application's resource folder: "resources" beside the program, or the
// installed share folder next to its bin folder. "" when neither exists.
std::string findResourceFolder();

}  // namespace qb
