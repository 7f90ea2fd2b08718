#pragma once

#include "shell/TidyBridge.h"

namespace qb {

void registerTidyActions(TidyBridge& bridge);

}  // namespace qb
