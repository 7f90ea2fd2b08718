#pragma once

#include <nlohmann/json.hpp>

#include "shell/PageBridge.h"
#include "volumes/Inventory.h"

namespace qb {

// "volumes" (the inventory, posted as "volumes") and "volAction" (one volume
// action, posted as "volActionResult" and followed by a fresh inventory).
void registerVolumesActions(PageBridge& bridge);

// The "volumes" answer: {"disks": […]}, plus "error" when the list couldn't be read.
nlohmann::json volumesAnswer(const volumes::Inventory& inventory);

}  // namespace qb
