#pragma once

#include "shell/TidyBridge.h"

namespace qb {

void registerHelperActions(TidyBridge& bridge);

}  // namespace qb
