/*
 * Builds the harness's Trash as a freedesktop Trash rooted at the given data home folder.
 */
#include "HarnessTrash.h"

#include "platform/linux/FreedesktopTrash.h"

namespace qb::harness {

std::unique_ptr<Trash> makeHarnessTrash(const std::string& dataHome) {
    return std::make_unique<FreedesktopTrash>(dataHome);
}

}  // namespace qb::harness
