/*
 * Turns lsblk's JSON into the disks the volume screen shows. readInventory runs lsblk with a fixed
 * column list and parses its tree, accepting both all-string and typed values. It then reads the
 * boot chain through findmnt and lsblk and builds Disks from the tree: partitions, LUKS and LVM
 * containers with the file systems inside them, roles such as root or efi, the OS read from each
 * mount, and a boot flag. If the first lsblk fails, the result holds an error text and no tree. An
 * unknown boot chain only means the boot flags rest on the / mount.
 */
#include "volumes/Inventory.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

namespace qb::volumes {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Listing every disk can stall on a failing drive, so the full listing gets a longer limit than
// each of the two boot-chain queries.
constexpr auto kInventoryLimit = 15s;
constexpr auto kBootLimit = 10s;
// The EFI system partition, as a GPT type GUID and as an MBR type byte.
constexpr std::string_view kEspGuid = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";
constexpr std::string_view kEspMbr = "0xef";
constexpr std::string_view kSwapMark = "[SWAP]";

// Converts through unsigned char, since std::tolower is undefined for negative char values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A missing, null or non-string field reads as an empty string.
std::string stringField(const json& node, const char* key) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Newer lsblk writes numbers, older lsblk writes every value as a string.
std::int64_t numberField(const json& node, const char* key) {
    // Negative integers are clamped to 0. A string counts only if it is all decimal digits: "512"
    // gives 512, while "-1" or "1e3" give 0. A digit string too long for int64 also gives 0,
    // through the caught out_of_range.
    const auto it = node.find(key);
    if (it == node.end()) return 0;
    if (it->is_number_integer()) return std::max<std::int64_t>(it->get<std::int64_t>(), 0);
    if (it->is_string()) {
        const auto text = it->get<std::string>();
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
        try {
            return std::stoll(text);
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// True for a JSON true, the string "1" or a non-zero integer; anything else is false, including
// "0" and a missing key.
bool flagField(const json& node, const char* key) {
    const auto it = node.find(key);
    if (it == node.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return it->get<std::string>() == "1";
    if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
    return false;
}

// Uses the MOUNTPOINTS array when there is one, dropping entries that are non-strings or empty. If
// that array exists but is empty, the result has no mounts and the single field is not consulted.
std::vector<std::string> mountpointsOf(const json& node) {
    std::vector<std::string> points;
    const auto list = node.find("mountpoints");
    if (list != node.end() && list->is_array()) {
        for (const auto& point : *list)
            if (point.is_string() && !point.get<std::string>().empty())
                points.push_back(point.get<std::string>());
        return points;
    }
    // lsblk before 2.37 knows only the one MOUNTPOINT.
    if (auto single = stringField(node, "mountpoint"); !single.empty()) points.push_back(single);
    return points;
}

std::optional<BlockDevice> deviceFrom(const json& node, int depth) {
    // A node that isn't an object, lies more than 16 levels deep, or has neither kname nor name is
    // dropped together with everything beneath it.
    if (!node.is_object() || depth > 16) return std::nullopt;
    BlockDevice device;
    device.name = stringField(node, "name");
    device.kname = stringField(node, "kname");
    if (device.kname.empty()) device.kname = device.name;
    if (device.kname.empty()) return std::nullopt;
    device.type = stringField(node, "type");
    device.model = trimmed(stringField(node, "model"));
    device.tran = stringField(node, "tran");
    device.fstype = stringField(node, "fstype");
    device.label = stringField(node, "label");
    device.parttype = stringField(node, "parttype");
    device.parttypename = stringField(node, "parttypename");
    device.pkname = stringField(node, "pkname");
    device.size = numberField(node, "size");
    device.fssize = numberField(node, "fssize");
    device.fsused = numberField(node, "fsused");
    device.removable = flagField(node, "rm");
    device.hotplug = flagField(node, "hotplug");
    device.mountpoints = mountpointsOf(node);
    if (const auto children = node.find("children");
        children != node.end() && children->is_array()) {
        for (const auto& child : *children)
            if (auto parsed = deviceFrom(child, depth + 1)) device.children.push_back(*parsed);
    }
    return device;
}

// Applied only to top-level devices: loop devices and any kernel name starting with zram are not
// listed as disks.
bool leftOut(const BlockDevice& device) {
    return device.type == "loop" || device.kname.starts_with("zram");
}

bool isContainerFs(std::string_view fstype) {
    return fstype == "crypto_LUKS" || fstype == "LVM2_member";
}

bool hasMount(const BlockDevice& device, std::string_view point) {
    return std::find(device.mountpoints.begin(), device.mountpoints.end(), point) !=
           device.mountpoints.end();
}

// The mount point the screen shows: "/" when it is one of several (btrfs
// subvolumes), else the first; swap is not a place anyone can open.
std::string shownMount(const BlockDevice& device) {
    if (hasMount(device, "/")) return "/";
    for (const auto& point : device.mountpoints)
        if (point != kSwapMark) return point;
    // A device that is unmounted or used only as swap has no shown mount, so osOn skips it and
    // partitionFrom reports 0 used.
    return {};
}

// A device is flagged as boot if it is in the boot chain or mounted at /, so the flag still works
// when the chain couldn't be read.
bool isBoot(const BlockDevice& device, const std::set<std::string>& bootChain) {
    return bootChain.contains(device.kname) || hasMount(device, "/");
}

std::optional<std::string> osOn(const BlockDevice& device, const OsReader& readOs) {
    const auto mount = shownMount(device);
    if (mount.empty() || !readOs) return std::nullopt;
    return readOs(mount);
}

// File systems inside a container, depth first: the mappings of LUKS and the
// logical volumes of LVM, whatever nesting holds them.
void collectVolumes(const BlockDevice& device, const std::set<std::string>& bootChain,
                    const OsReader& readOs, std::vector<Volume>& out) {
    for (const auto& child : device.children) {
        // Container members, such as LUKS inside LVM or the reverse, are not volumes themselves,
        // but the recursion below still descends into them.
        if (!child.fstype.empty() && !isContainerFs(child.fstype)) {
            Volume volume;
            volume.dev = child.kname;
            // The name is the label if there is one, then the logical-volume part of an LVM mapper
            // name, then the device name. For example, an unlabelled lvm device vg0-root is named
            // root.
            volume.name = !child.label.empty()  ? child.label
                          : child.type == "lvm" ? logicalVolumeOf(child)
                                                : child.name;
            volume.used = child.fsused;
            volume.roles = rolesOf(child);
            volume.mount = shownMount(child);
            volume.os = osOn(child, readOs).value_or("");
            volume.boot = isBoot(child, bootChain);
            out.push_back(std::move(volume));
        }
        collectVolumes(child, bootChain, readOs, out);
    }
}

// The volume group or mapping a container's contents are known by.
std::string containerRef(const BlockDevice& device) {
    // An LVM group found on any path down wins. A direct crypt child's own name is used only when
    // nothing deeper names anything. So LUKS holding LVM gives the group, plain LUKS gives the
    // mapping name, and neither gives "".
    for (const auto& child : device.children) {
        if (child.type == "lvm") return volumeGroupOf(child);
        if (auto inner = containerRef(child); !inner.empty()) return inner;
    }
    for (const auto& child : device.children)
        if (child.type == "crypt") return child.name;
    return {};
}

bool isContainer(const BlockDevice& device) {
    // A partition is a container if its own signature says so, or if lsblk already shows a crypt
    // mapping or logical volume beneath it even though its fstype is blank.
    if (isContainerFs(device.fstype)) return true;
    return std::any_of(device.children.begin(), device.children.end(), [](const auto& child) {
        return child.type == "crypt" || child.type == "lvm";
    });
}

Partition partitionFrom(const BlockDevice& device, const std::set<std::string>& bootChain,
                        const OsReader& readOs) {
    Partition part;
    part.dev = device.kname;
    // The content shown is the partition type name when there is one, else the file system. The
    // name falls back from label to content to kernel name.
    part.content = device.parttypename.empty() ? device.fstype : device.parttypename;
    part.name = !device.label.empty()   ? device.label
                : !part.content.empty() ? part.content
                                        : device.kname;
    part.size = device.size;
    part.roles = rolesOf(device);
    if (isContainer(device)) {
        part.container = true;
        collectVolumes(device, bootChain, readOs, part.vols);
        std::stable_sort(part.vols.begin(), part.vols.end(),
                         [](const Volume& a, const Volume& b) { return a.used > b.used; });
        std::int64_t used = 0;
        for (const auto& volume : part.vols) used += volume.used;
        // Summed use is capped at the partition's size, and idle never goes negative. For example,
        // volumes using 30 and 50 on a partition of size 70 give used 70 and idle 0.
        part.used = std::min(used, part.size);
        part.idle = std::max<std::int64_t>(part.size - part.used, 0);
        part.ref = containerRef(device);
        // A container counts as boot if it is on the boot path itself or if any file system inside
        // it is.
        part.boot =
            isBoot(device, bootChain) ||
            std::any_of(part.vols.begin(), part.vols.end(), [](const Volume& v) { return v.boot; });
        return part;
    }
    part.mount = shownMount(device);
    // A plain partition with no shown mount reports 0 used, even when lsblk gave FSUSED.
    part.used = part.mount.empty() ? 0 : std::max<std::int64_t>(device.fsused, 0);
    part.os = osOn(device, readOs);
    part.boot = isBoot(device, bootChain);
    return part;
}

Disk diskFrom(const BlockDevice& device, const std::set<std::string>& bootChain,
              const OsReader& readOs) {
    Disk disk;
    disk.dev = device.kname;
    disk.size = device.size;
    disk.name = device.model.empty() ? device.kname : device.model;
    disk.internal = !device.removable && !device.hotplug && device.tran != "usb";
    // Only direct children of type part become partitions; any other child of a partitioned disk
    // is not listed.
    for (const auto& child : device.children)
        if (child.type == "part") disk.parts.push_back(partitionFrom(child, bootChain, readOs));
    // A stick or a virtual disk formatted without a partition table: the disk
    // itself is the one thing on it.
    if (disk.parts.empty() &&
        (!device.fstype.empty() || !device.mountpoints.empty() || !device.children.empty()))
        disk.parts.push_back(partitionFrom(device, bootChain, readOs));
    return disk;
}

}  // namespace

std::optional<std::vector<BlockDevice>> parseLsblk(std::string_view text) {
    // Parsing with exceptions off turns malformed text into a discarded value, which fails the
    // object check. Unreadable device nodes are skipped, and an empty blockdevices array gives an
    // empty list rather than nullopt.
    const auto document = json::parse(text, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto list = document.find("blockdevices");
    if (list == document.end() || !list->is_array()) return std::nullopt;
    std::vector<BlockDevice> devices;
    for (const auto& node : *list)
        if (auto device = deviceFrom(node, 0)) devices.push_back(std::move(*device));
    return devices;
}

// Roles come from mount points and the partition type, each added at most once. A partition
// mounted at /boot/efi gets efi but not boot, because mounts are compared exactly.
std::vector<std::string> rolesOf(const BlockDevice& device) {
    std::vector<std::string> roles;
    const auto add = [&](const char* role) {
        if (std::find(roles.begin(), roles.end(), role) == roles.end()) roles.emplace_back(role);
    };
    if (hasMount(device, "/")) add("root");
    if (hasMount(device, "/home")) add("home");
    if (hasMount(device, "/boot")) add("boot");
    if (hasMount(device, kSwapMark)) add("swap");
    // Compared in lower case, so the GUID matches whatever case lsblk printed it in.
    const auto type = lower(device.parttype);
    if (type == kEspGuid || type == kEspMbr || hasMount(device, "/boot/efi") ||
        hasMount(device, "/efi"))
        add("efi");
    return roles;
}

std::vector<Disk> buildDisks(const std::vector<BlockDevice>& tree,
                             const std::set<std::string>& bootChain, const OsReader& readOs) {
    std::vector<Disk> disks;
    for (const auto& device : tree)
        if (!leftOut(device)) disks.push_back(diskFrom(device, bootChain, readOs));
    return disks;
}

std::optional<std::string> parseRootSource(std::string_view output) {
    // After trimming, the source must start with /dev/ and contain no whitespace. For example,
    // "/dev/sda2\n" gives /dev/sda2, and anything else gives nullopt.
    const auto source = trimmed(output);
    if (!source.starts_with("/dev/") || source.find_first_of(" \t\n") != std::string::npos)
        return std::nullopt;
    return source;
}

// Splits on newlines, trims each line and drops blank ones; duplicate names collapse into one
// entry in the set.
std::set<std::string> parseKnameLines(std::string_view output) {
    std::set<std::string> names;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        if (auto line = trimmed(output.substr(start, end - start)); !line.empty())
            names.insert(line);
        start = end + 1;
    }
    return names;
}

namespace {
// LVM writes "vg-lv" with every "-" inside either name doubled.
std::pair<std::string, std::string> splitMapperName(std::string_view name) {
    // Scans for the first single "-". Before it, each "--" becomes one "-" of the group; after it,
    // the rest is the volume, with "--" undoubled the same way. For example, "my--vg-lv--a" gives
    // group my-vg and volume lv-a. A name with no single dash is all group and has an empty
    // volume.
    std::string group;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '-') {
            group += name[i];
        } else if (i + 1 < name.size() && name[i + 1] == '-') {
            group += '-';
            ++i;
        } else {
            std::string volume;
            for (std::size_t j = i + 1; j < name.size(); ++j) {
                volume += name[j];
                if (name[j] == '-' && j + 1 < name.size() && name[j + 1] == '-') ++j;
            }
            return {group, volume};
        }
    }
    return {group, {}};
}
}  // namespace

// Empty for any device that isn't lvm, so callers can compare group names without checking the
// type first.
std::string volumeGroupOf(const BlockDevice& device) {
    if (device.type != "lvm") return {};
    return splitMapperName(device.name).first;
}

std::string logicalVolumeOf(const BlockDevice& device) {
    if (device.type != "lvm") return {};
    return splitMapperName(device.name).second;
}

std::vector<std::string> lsblkInventoryArgs() {
    // --bytes makes SIZE, FSSIZE and FSUSED exact byte counts instead of rounded units.
    return {"--json", "--bytes", "-o",
            "NAME,KNAME,TYPE,SIZE,MODEL,TRAN,RM,HOTPLUG,FSTYPE,LABEL,PARTTYPE,PARTTYPENAME,"
            "MOUNTPOINTS,FSSIZE,FSUSED,PKNAME"};
}

// Asks findmnt which device is mounted at /, then asks lsblk -s for that device and those it
// stands on. Any failure, timeout, unusable source or empty answer gives nullopt rather than a
// partial chain.
std::optional<std::set<std::string>> readBootChain(ToolRunner& tools) {
    ToolOptions quick;
    quick.timeLimit = kBootLimit;
    // --nofsroot keeps the bracketed subvolume path out of SOURCE, so the answer is a plain device
    // path.
    const auto root = tools.runTool(kFindmnt, {"-n", "-o", "SOURCE", "--nofsroot", "/"}, quick);
    if (!root || root->timedOut || root->status != 0) return std::nullopt;
    const auto source = parseRootSource(root->out);
    if (!source) return std::nullopt;
    const auto chain = tools.runTool(kLsblk, {"-s", "-n", "-r", "-o", "KNAME", *source}, quick);
    if (!chain || chain->timedOut || chain->status != 0) return std::nullopt;
    auto names = parseKnameLines(chain->out);
    if (names.empty()) return std::nullopt;
    return names;
}

Inventory readInventory(ToolRunner& tools, const OsReader& readOs) {
    Inventory inventory;
    ToolOptions options;
    options.timeLimit = kInventoryLimit;
    const auto listed = tools.runTool(kLsblk, lsblkInventoryArgs(), options);
    std::optional<std::vector<BlockDevice>> tree;
    if (!listed) {
        inventory.error = "Couldn't run lsblk, so the disks can't be listed.";
    } else if (listed->timedOut) {
        inventory.error = "lsblk didn't answer within 15 seconds — a disk may be failing.";
    } else if (listed->status != 0 || !(tree = parseLsblk(listed->out))) {
        inventory.error = "Couldn't read the list of disks from lsblk.";
    }
    if (!tree) return inventory;
    inventory.tree = std::move(*tree);
    // Kept optional for callers such as protectedDevices. Disk building treats an unknown chain as
    // empty, so boot flags then come only from the / mount.
    inventory.bootChain = readBootChain(tools);
    inventory.disks =
        buildDisks(inventory.tree, inventory.bootChain.value_or(std::set<std::string>{}), readOs);
    return inventory;
}

}  // namespace qb::volumes
