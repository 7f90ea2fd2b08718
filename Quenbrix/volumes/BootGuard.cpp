#include "volumes/BootGuard.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

namespace qb::volumes {
namespace {

constexpr std::array<std::string_view, 7> kSystemMounts{"/",    "/boot", "/boot/efi", "/usr",
                                                        "/var", "/home", "[SWAP]"};

bool holdsSystem(const BlockDevice& device) {
    return std::any_of(device.mountpoints.begin(), device.mountpoints.end(),
                       [](const std::string& point) {
                           return std::find(kSystemMounts.begin(), kSystemMounts.end(), point) !=
                                  kSystemMounts.end();
                       });
}

// Walks the tree with the chain of devices above each one. A device listed
// under several parents (a volume group over two disks) is visited under each.
template <typename Visit>
void walk(const std::vector<BlockDevice>& level, std::vector<const BlockDevice*>& above,
          const Visit& visit) {
    for (const auto& device : level) {
        visit(device, above);
        above.push_back(&device);
        walk(device.children, above, visit);
        above.pop_back();
    }
}

void protectWithAncestors(const std::vector<BlockDevice>& tree,
                          const std::function<bool(const BlockDevice&)>& chosen,
                          std::set<std::string>& out) {
    std::vector<const BlockDevice*> above;
    walk(tree, above, [&](const BlockDevice& device, const std::vector<const BlockDevice*>& up) {
        if (!chosen(device)) return;
        out.insert(device.kname);
        for (const auto* ancestor : up) out.insert(ancestor->kname);
    });
}

}  // namespace

std::optional<std::set<std::string>> protectedDevices(
    const std::vector<BlockDevice>& tree, const std::optional<std::set<std::string>>& bootChain) {
    if (!bootChain || bootChain->empty()) return std::nullopt;
    std::set<std::string> guarded = *bootChain;
    protectWithAncestors(
        tree,
        [&](const BlockDevice& device) {
            return holdsSystem(device) || bootChain->contains(device.kname);
        },
        guarded);

    std::set<std::string> groups;
    std::vector<const BlockDevice*> above;
    walk(tree, above, [&](const BlockDevice& device, const std::vector<const BlockDevice*>&) {
        if (device.type == "lvm" && guarded.contains(device.kname))
            groups.insert(volumeGroupOf(device));
    });
    if (!groups.empty()) {
        protectWithAncestors(
            tree,
            [&](const BlockDevice& device) {
                return device.type == "lvm" && groups.contains(volumeGroupOf(device));
            },
            guarded);
        // A physical store that holds no volume yet names no group in lsblk's
        // tree: it may be the system group's free space, and erasing it would
        // leave that group incomplete. Without knowing, it is the system's.
        protectWithAncestors(
            tree,
            [](const BlockDevice& device) {
                return device.fstype == "LVM2_member" &&
                       std::none_of(device.children.begin(), device.children.end(),
                                    [](const BlockDevice& child) { return child.type == "lvm"; });
            },
            guarded);
    }
    return guarded;
}

}  // namespace qb::volumes
