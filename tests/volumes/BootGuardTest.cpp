#include <gtest/gtest.h>

#include "volumes/BootGuard.h"
#include "volumes/LsblkFixtures.h"
#include "volumes/VolumeRequests.h"

namespace qb::volumes {
namespace {

Inventory laptop(std::optional<std::set<std::string>> boot) {
    Inventory inventory;
    inventory.tree = *parseLsblk(fixtures::kLaptop);
    inventory.bootChain = std::move(boot);
    return inventory;
}

const std::set<std::string> kBootChain{"dm-1", "dm-0", "nvme0n1p3", "nvme0n1"};

TEST(BootGuard, ProtectsWhatTheSystemStandsOn) {
    const auto guarded = protectedDevices(laptop(kBootChain).tree, kBootChain);
    ASSERT_TRUE(guarded);
    // The root chain, /boot, /boot/efi, both active swaps, the root's volume
    // group (dm-3) and the physical store that group also spans on another
    // disk (sda1, sda).
    EXPECT_EQ(*guarded,
              (std::set<std::string>{"nvme0n1", "nvme0n1p1", "nvme0n1p2", "nvme0n1p3", "dm-0",
                                     "dm-1", "dm-2", "dm-3", "sda1", "sda", "zram0"}));
    EXPECT_FALSE(protectedDevices(laptop(kBootChain).tree, std::nullopt));
    EXPECT_FALSE(protectedDevices(laptop(kBootChain).tree, std::set<std::string>{}));
}

// A physical store with no volume on it names no group: it may be the system
// group's free space, so it is guarded while the system stands on a group.
TEST(BootGuard, AnEmptyPhysicalStoreIsTheSystemsWhenTheSystemIsOnAVolumeGroup) {
    auto tree = laptop(kBootChain).tree;
    BlockDevice spare;
    spare.name = spare.kname = "sdc1";
    spare.type = "part";
    spare.fstype = "LVM2_member";
    BlockDevice disk;
    disk.name = disk.kname = "sdc";
    disk.type = "disk";
    disk.children.push_back(spare);
    tree.push_back(disk);
    const auto guarded = protectedDevices(tree, kBootChain);
    ASSERT_TRUE(guarded);
    EXPECT_TRUE(guarded->contains("sdc1"));
    EXPECT_TRUE(guarded->contains("sdc"));
    // The other disk's own group keeps its store free to change.
    EXPECT_FALSE(guarded->contains("sda2"));
}

TEST(BootGuard, RefusalTable) {
    struct Case {
        const char* act;
        const char* dev;
        std::optional<std::set<std::string>> boot;
        std::optional<std::string> refusal;
    };
    const auto boot = message::kBoot;
    const auto unknown = message::kBootUnknown;
    const std::vector<Case> cases{
        {"erase", "dm-1", kBootChain, boot},            // the root volume
        {"erase", "nvme0n1p3", kBootChain, boot},       // the LUKS container under it
        {"erase", "nvme0n1", kBootChain, boot},         // its disk
        {"erase", "dm-3", kBootChain, boot},            // another volume of its group
        {"deleteContainer", "sda1", kBootChain, boot},  // the group's physical store elsewhere
        {"resizeContainer", "dm-3", kBootChain, boot},
        {"deleteVolume", "dm-2", kBootChain, boot},  // active swap
        {"erase", "nvme0n1p1", kBootChain, boot},    // /boot/efi
        {"unmount", "nvme0n1p2", kBootChain, boot},  // /boot
        {"eject", "nvme0n1p2", kBootChain, boot},
        {"eject", "sdb", kBootChain, std::nullopt},  // the USB stick
        {"erase", "sdb1", kBootChain, std::nullopt},
        {"deleteVolume", "dm-4", kBootChain, std::nullopt},  // a group of its own
        {"mount", "dm-3", kBootChain, std::nullopt},         // not guarded
        {"verify", "nvme0n1p2", kBootChain, message::kMounted},
        {"erase", "sdb1", std::nullopt, unknown},  // boot unknown: refuse
        {"unmount", "sdb1", std::nullopt, unknown},
        {"mount", "sdb1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        VolumeRequest request{c.act, c.dev, "Untitled", "ext4", "10g"};
        EXPECT_EQ(checkVolumeRequest(request, laptop(c.boot)).refusal, c.refusal)
            << c.act << " " << c.dev;
    }
}

}  // namespace
}  // namespace qb::volumes
