#include "diskmap/ItemActions.h"

namespace qb {

void registerItemActions(TidyBridge&) {}

}  // namespace qb
