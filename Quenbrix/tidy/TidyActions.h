#pragma once

#include "shell/PageBridge.h"
#include "tidy/TidyEnvironment.h"

namespace qb {

// "scan" and "clean", on the real system around the bridge's home folder.
void registerTidyActions(PageBridge& bridge);
// The same over an environment of the caller's choosing (tests: a fixture home).
void registerTidyActions(PageBridge& bridge, TidyEnvironment environment);

}  // namespace qb
