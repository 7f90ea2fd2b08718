#pragma once

#include "shell/TidyBridge.h"

namespace qb {

void registerDiskmapActions(TidyBridge& bridge);

}  // namespace qb
