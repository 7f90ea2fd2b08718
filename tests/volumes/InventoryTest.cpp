/*
 * Checks how lsblk JSON becomes the volumes answer: parseLsblk builds the device tree, buildDisks
 * turns it into disks, partitions and volumes using the boot chain and an OS-name lookup, and
 * volumesAnswer renders the result as JSON. Other tests cover the small parsers for findmnt and
 * lsblk line output, and how mapper names split into group and volume. The last tests cover
 * readInventory, which runs lsblk and findmnt through a fake tool runner and reports an error, not
 * an empty disk list, when the listing fails.
 */
#include <gtest/gtest.h>

#include "support/Fakes.h"
#include "volumes/Inventory.h"
#include "volumes/LsblkFixtures.h"
#include "volumes/VolumesActions.h"

namespace qb::volumes {
namespace {

using nlohmann::json;
using test::FakeToolRunner;

const std::set<std::string> kLaptopBoot{"dm-1", "dm-0", "nvme0n1p3", "nvme0n1"};

// Gives an OS name only for the mount point /, so only the root volume gets a non-empty os value.
std::optional<std::string> debianOnRoot(const std::string& mount) {
    if (mount == "/") return "Debian GNU/Linux 12 (bookworm)";
    return std::nullopt;
}

// Builds the answer from fixture text alone, with no tools run; the boot chain decides which
// devices get boot true.
json answerFor(const char* lsblk, const std::set<std::string>& boot) {
    Inventory inventory;
    inventory.tree = *parseLsblk(lsblk);
    inventory.disks = buildDisks(inventory.tree, boot, debianOnRoot);
    return volumesAnswer(inventory);
}

TEST(Inventory, NvmeWithLuksAndLvm) {
    // Loop and zram devices are dropped, leaving the NVMe disk, the SATA disk and the USB stick in
    // fixture order.
    const auto disks = answerFor(fixtures::kLaptop, kLaptopBoot)["disks"];
    ASSERT_EQ(disks.size(), 3u) << "loop and zram devices are left out";
    // The LUKS partition appears as a container named after its volume group vg0, with the dm-0
    // mapper layer folded away and its logical volumes under vols. Used is the sum of the volumes,
    // 500000000000 + 41234567168 + 0 = 541234567168, and idle is size minus used, 998592020480 −
    // 541234567168 = 457357453312. The model name loses its trailing spaces.
    const json expected = json::parse(R"j({
      "dev": "nvme0n1", "size": 1000204886016, "name": "Samsung SSD 980 PRO 1TB", "internal": true,
      "parts": [
        {"dev": "nvme0n1p1", "name": "EFI System", "content": "EFI System", "kind": "part",
         "size": 536870912, "used": 6250496, "mount": "/boot/efi", "roles": "efi"},
        {"dev": "nvme0n1p2", "name": "Linux filesystem", "content": "Linux filesystem", "kind": "part",
         "size": 1073741824, "used": 214769664, "mount": "/boot", "roles": "boot"},
        {"dev": "nvme0n1p3", "name": "Linux filesystem", "content": "Linux filesystem",
         "kind": "container", "size": 998592020480, "used": 541234567168, "idle": 457357453312,
         "ref": "vg0", "boot": true,
         "vols": [
           {"dev": "dm-3", "name": "data", "used": 500000000000, "roles": "", "mount": "/srv/data",
            "os": "", "boot": false},
           {"dev": "dm-1", "name": "root", "used": 41234567168, "roles": "root", "mount": "/",
            "os": "Debian GNU/Linux 12 (bookworm)", "boot": true},
           {"dev": "dm-2", "name": "swap", "used": 0, "roles": "swap", "mount": "", "os": "",
            "boot": false}
         ]}
      ]})j");
    EXPECT_EQ(disks[0], expected);

    const auto& sata = disks[1];
    EXPECT_EQ(sata["name"], "WDC WD20EZAZ-00G");
    EXPECT_EQ(sata["parts"][1]["ref"], "tank-vg") << "LVM doubles a dash inside a group name";
    EXPECT_EQ(sata["parts"][1]["vols"][0]["name"], "media");
    // The media volume reports no usage, so idle is the partition's whole size.
    EXPECT_EQ(sata["parts"][1]["idle"], 1000398934016);
}

TEST(Inventory, UsbStickIsExternal) {
    // A removable, hot-plugged USB disk is marked internal false, and its partition carries no
    // roles or boot field.
    const auto stick = answerFor(fixtures::kLaptop, kLaptopBoot)["disks"][2];
    EXPECT_EQ(stick, json::parse(R"j({
      "dev": "sdb", "size": 15376318464, "name": "Cruzer Blade", "internal": false,
      "parts": [{"dev": "sdb1", "name": "STICK", "content": "W95 FAT32 (LBA)", "kind": "part",
                 "size": 15375269888, "used": 2147483648, "mount": "/media/ana/STICK"}]})j"));
}

TEST(Inventory, BtrfsRootOldAndNewLsblk) {
    for (const char* lsblk : {fixtures::kBtrfs, fixtures::kBtrfsOldLsblk}) {
        // The two lsblk formats must give the same disk: one with every value a string and a
        // single mountpoint, the other with numbers and a mountpoints list.
        const auto disk = answerFor(lsblk, {"sda2", "sda"})["disks"][0];
        EXPECT_EQ(disk["size"], 512110190592) << lsblk;
        EXPECT_EQ(disk["internal"], true);
        const auto& root = disk["parts"][1];
        EXPECT_EQ(root["mount"], "/") << "the root subvolume wins over /home";
        EXPECT_EQ(root["name"], "fedora");
        EXPECT_EQ(root["used"], 123456789012);
        EXPECT_EQ(root["os"], "Debian GNU/Linux 12 (bookworm)");
        EXPECT_EQ(root["boot"], true);
        EXPECT_EQ(disk["parts"][0]["roles"], "efi");
    }
    // With an empty boot chain the partition still takes every mount as a role, joined by a comma:
    // root,home.
    EXPECT_EQ(answerFor(fixtures::kBtrfs, {})["disks"][0]["parts"][1]["roles"], "root,home");
}

TEST(Inventory, WholeDiskFileSystemIsItsOnePartition) {
    // A virtual disk formatted without a partition table, whose type lsblk
    // could not probe: still the root file system.
    const auto disks = answerFor(R"j({"blockdevices": [
      {"name":"vda", "kname":"vda", "type":"disk", "size":274877906944, "model":null, "tran":null,
       "rm":false, "hotplug":false, "fstype":null, "label":null, "parttype":null, "parttypename":null,
       "mountpoints":["/"], "fssize":270553174016, "fsused":19755134976, "pkname":null},
      {"name":"sr0", "kname":"sr0", "type":"rom", "size":0, "model":"QEMU DVD-ROM", "tran":"sata",
       "rm":true, "hotplug":false, "mountpoints":[null]}]})j",
                                 {"vda"})["disks"];
    // The optical drive of size 0 still counts as a disk.
    ASSERT_EQ(disks.size(), 2u);
    // A disk carrying a file system and no children is listed as its own single partition, named
    // after the device, with empty content because no partition type was probed.
    EXPECT_EQ(disks[0]["parts"], json::parse(R"j([{"dev": "vda", "name": "vda", "content": "",
      "kind": "part", "size": 274877906944, "used": 19755134976, "mount": "/", "roles": "root",
      "boot": true, "os": "Debian GNU/Linux 12 (bookworm)"}])j"));
    EXPECT_EQ(disks[1]["parts"], json::array()) << "an empty drive has nothing to list";
}

TEST(Inventory, ParsersRejectWhatIsNotTheirs) {
    // Anything that is not an object holding a blockdevices array is rejected, while an empty
    // array is a valid, empty tree.
    for (const char* text : {"", "not json", "[]", R"j({"blockdevices": 3})j", "{\"a\":1}"})
        EXPECT_FALSE(parseLsblk(text)) << text;
    EXPECT_EQ(parseLsblk(R"j({"blockdevices": []})j")->size(), 0u);

    // Only a single /dev path counts as the root source; overlay, empty output or two words all
    // give no source.
    const std::vector<std::pair<std::string, std::optional<std::string>>> sources{
        {"/dev/mapper/vg0-root\n", "/dev/mapper/vg0-root"},
        {"/dev/sda2\n", "/dev/sda2"},
        {"overlay\n", std::nullopt},
        {"", std::nullopt},
        {"/dev/sda2 /dev/sda3\n", std::nullopt},
    };
    for (const auto& [output, source] : sources) EXPECT_EQ(parseRootSource(output), source);
    // One kernel name per line becomes the set of devices the root stands on.
    EXPECT_EQ(parseKnameLines("dm-1\ndm-0\nnvme0n1p3\nnvme0n1\n"), kLaptopBoot);
}

TEST(Inventory, MapperNamesSplitIntoGroupAndVolume) {
    // A single dash splits the group from the volume and a doubled dash stands for one literal
    // dash; when there are several single dashes, the first one splits.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"vg0-root", "vg0", "root"},
        {"ubuntu--vg-ubuntu--lv", "ubuntu-vg", "ubuntu-lv"},
        {"a-b-c", "a", "b-c"},
    };
    for (const auto& [name, group, volume] : cases) {
        BlockDevice device;
        device.type = "lvm";
        device.name = name;
        EXPECT_EQ(volumeGroupOf(device), group) << name;
        EXPECT_EQ(logicalVolumeOf(device), volume) << name;
    }
}

class ReadInventory : public ::testing::Test {
  protected:
    // Scripts findmnt to report the root's source, and lsblk -s to list the kernel names under
    // /dev/mapper/vg0-root, which is the source every test here passes.
    void bootFrom(const std::string& source, const std::string& chain) {
        tools.record(kFindmnt, {"-n", "-o", "SOURCE", "--nofsroot", "/"}, {0, source, ""});
        tools.record(kLsblk, {"-s", "-n", "-r", "-o", "KNAME", "/dev/mapper/vg0-root"},
                     {0, chain, ""});
    }
    FakeToolRunner tools;
};

TEST_F(ReadInventory, EveryToolRunsInTheCLocaleWithAShortLimit) {
    tools.record(kLsblk, lsblkInventoryArgs(), {0, fixtures::kLaptop, ""});
    bootFrom("/dev/mapper/vg0-root\n", "dm-1\ndm-0\nnvme0n1p3\nnvme0n1\n");
    const auto inventory = readInventory(tools, debianOnRoot);
    EXPECT_EQ(inventory.error, "");
    EXPECT_EQ(inventory.bootChain, kLaptopBoot);
    // Three calls: the inventory listing, findmnt for the root source, and lsblk for the boot
    // chain.
    ASSERT_EQ(tools.calls.size(), 3u);
    for (const auto& call : tools.calls) {
        EXPECT_TRUE(call.options.cLocale) << call.path;
        EXPECT_LE(call.options.timeLimit, std::chrono::seconds(15)) << call.path;
    }
}

TEST_F(ReadInventory, UnknownBootOnlyLeavesBootUnset) {
    tools.record(kLsblk, lsblkInventoryArgs(), {0, fixtures::kLaptop, ""});
    // An overlay root gives no device, so no chain query is scripted.
    tools.record(kFindmnt, {"-n", "-o", "SOURCE", "--nofsroot", "/"}, {0, "overlay\n", ""});
    const auto inventory = readInventory(tools, debianOnRoot);
    EXPECT_FALSE(inventory.bootChain);
    EXPECT_EQ(inventory.disks.size(), 3u);
    EXPECT_TRUE(inventory.disks[0].parts[2].vols[1].boot)
        << "mounted at / is still the boot volume";
    // The container under the mounted root is marked boot too, while the /boot partition is not
    // when the chain is unknown.
    EXPECT_TRUE(inventory.disks[0].parts[2].boot);
    EXPECT_FALSE(inventory.disks[0].parts[1].boot);
}

TEST(ReadInventoryErrors, UnreadableListIsAnErrorNotNoDisks) {
    struct Case {
        ToolOutcome lsblk;
        const char* error;
    };
    // lsblk not running, timing out, exiting nonzero or printing cut-off JSON each give an empty
    // disk list plus a message; the nonzero exit and the bad JSON share one message.
    const std::vector<Case> cases{
        {toolNotRun(), "Couldn't run lsblk, so the disks can't be listed."},
        {ToolResult{0, "", "", true},
         "lsblk didn't answer within 15 seconds — a disk may be failing."},
        {ToolResult{1, "", "lsblk: unknown column: MOUNTPOINTS", false},
         "Couldn't read the list of disks from lsblk."},
        {ToolResult{0, "{\"blockdevices\": [", "", false},
         "Couldn't read the list of disks from lsblk."},
    };
    for (const auto& c : cases) {
        FakeToolRunner tools;
        // An empty outcome is not recorded, so lsblk is left unscripted for that case.
        if (c.lsblk) tools.record(kLsblk, lsblkInventoryArgs(), *c.lsblk);
        const auto answer = volumesAnswer(readInventory(tools, debianOnRoot));
        EXPECT_EQ(answer, (json{{"disks", json::array()}, {"error", c.error}}));
    }
}

}  // namespace
}  // namespace qb::volumes
