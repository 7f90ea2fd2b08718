#pragma once

#include "shell/TidyBridge.h"

namespace qb {

// Every page action the application answers, from every subsystem.
void registerAllActions(TidyBridge& bridge);

}  // namespace qb
