#include "diskmap/DiskmapActions.h"

namespace qb {

void registerDiskmapActions(TidyBridge&) {}

}  // namespace qb
