#pragma once

#include <memory>
#include <string>

#include "platform/Trash.h"

namespace qb::harness {

// The harness uses the real freedesktop Trash under the fixture home.
std::unique_ptr<Trash> makeHarnessTrash(const std::string& dataHome);

}  // namespace qb::harness
