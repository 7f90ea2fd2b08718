#pragma once

#include "shell/TidyBridge.h"
#include "tidy/TidyEnvironment.h"

namespace qb {

// "scan" and "clean", on the real system around the bridge's home folder.
void registerTidyActions(TidyBridge& bridge);
// The same over an environment of the caller's choosing (tests: a fixture home).
void registerTidyActions(TidyBridge& bridge, TidyEnvironment environment);

}  // namespace qb
