#include "tidy/TidyActions.h"

namespace qb {

void registerTidyActions(TidyBridge&) {}

}  // namespace qb
