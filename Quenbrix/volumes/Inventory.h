#pragma once

// The machine's disks as lsblk sees them, shaped for the volumes screen.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ToolRunner.h"

namespace qb::volumes {

// One node of lsblk's tree: a disk, partition, mapping or volume.
struct BlockDevice {
    std::string name;   // NAME: the mapper name for dm devices ("vg-root")
    std::string kname;  // KNAME: the kernel's own name ("dm-1", "sdb1")
    std::string type;   // disk, part, crypt, lvm, rom, loop, raid1, …
    std::string model, tran, fstype, label, parttype, parttypename, pkname;
    std::int64_t size = 0;
    std::int64_t fssize = 0;
    std::int64_t fsused = 0;
    bool removable = false;
    bool hotplug = false;
    std::vector<std::string> mountpoints;  // "[SWAP]" for active swap
    std::vector<BlockDevice> children;
};

// `lsblk --json --bytes -o …` → its top-level devices; nothing when the text is
// not lsblk's JSON. Accepts both the old all-strings and the newer typed values.
std::optional<std::vector<BlockDevice>> parseLsblk(std::string_view json);

// What the screen shows of a file system inside a container.
struct Volume {
    std::string dev, name;
    std::int64_t used = 0;
    std::vector<std::string> roles;
    std::string mount, os;
    bool boot = false;
};

// A partition, or a whole-disk file system shown as the disk's one partition.
// A container is a LUKS partition or an LVM physical volume; its file systems
// are its `vols`.
struct Partition {
    std::string dev, name, content;
    std::int64_t size = 0;
    std::int64_t used = 0;
    bool container = false;
    std::int64_t idle = 0;     // container only
    std::string ref;           // container only: the volume group or the LUKS mapping
    std::vector<Volume> vols;  // container only, largest "used" first
    std::string mount;
    std::optional<std::string> os;
    std::vector<std::string> roles;
    bool boot = false;
};

struct Disk {
    std::string dev;
    std::int64_t size = 0;
    std::string name;
    bool internal = false;
    std::vector<Partition> parts;
};

struct Inventory {
    std::vector<Disk> disks;
    std::vector<BlockDevice> tree;                   // lsblk's own view, for checks on requests
    std::optional<std::set<std::string>> bootChain;  // nothing: couldn't be told
    std::string error;  // why the list could not be read; "" when it could
};

// The operating system installed on a mounted file system, if any.
using OsReader = std::function<std::optional<std::string>(const std::string& mount)>;

// The screen's disks from lsblk's tree: zram and loop devices left out.
// `bootChain` holds the KNAMEs the running system started from.
std::vector<Disk> buildDisks(const std::vector<BlockDevice>& tree,
                             const std::set<std::string>& bootChain, const OsReader& readOs);

// Roles a device plays for the running system: root, home, boot, swap, efi.
std::vector<std::string> rolesOf(const BlockDevice& device);

// `findmnt -n -o SOURCE --nofsroot /` → the device the root file system is on
// ("/dev/…"); nothing for anything else (overlay, tmpfs, an empty answer).
std::optional<std::string> parseRootSource(std::string_view output);
// `lsblk -s -n -r -o KNAME <dev>` → the device and every device beneath it.
std::set<std::string> parseKnameLines(std::string_view output);

// The volume group of an LVM mapping: "ubuntu--vg-root" → "ubuntu-vg".
std::string volumeGroupOf(const BlockDevice& device);
// The logical volume's own name: "ubuntu--vg-root" → "root".
std::string logicalVolumeOf(const BlockDevice& device);

// Tool paths and limits; tests and the harness answer these invocations.
inline constexpr const char* kLsblk = "/usr/bin/lsblk";
inline constexpr const char* kFindmnt = "/usr/bin/findmnt";
std::vector<std::string> lsblkInventoryArgs();

// The KNAMEs the running system started from; nothing when that can't be told.
std::optional<std::set<std::string>> readBootChain(ToolRunner& tools);

// Runs lsblk (and findmnt for the boot chain) and builds the inventory. An
// unreadable list gives no disks and an error text; an unknown boot chain only
// leaves "boot" unset.
Inventory readInventory(ToolRunner& tools, const OsReader& readOs);

}  // namespace qb::volumes
