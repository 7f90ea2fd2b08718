#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "volumes/Inventory.h"

namespace qb::volumes {

// Every device the running system stands on: the boot chain, every device
// beneath /, /boot, /boot/efi, /usr, /var, /home and active swap, and every
// other volume (with what is beneath it) of the volume groups among them —
// shrinking a sibling volume can still take the group's free space away from
// the system — and, when the system stands on a volume group, every physical
// store that holds no volume, whose group lsblk can't tell. Nothing when the
// boot chain is unknown: then nothing is safe.
std::optional<std::set<std::string>> protectedDevices(
    const std::vector<BlockDevice>& tree, const std::optional<std::set<std::string>>& bootChain);

}  // namespace qb::volumes
