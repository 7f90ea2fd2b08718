#include "privileged/HelperActions.h"

namespace qb {

void registerHelperActions(TidyBridge&) {}

}  // namespace qb
