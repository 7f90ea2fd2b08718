/*
 * Turns a volume-screen request into a checked plan and runs it. checkVolumeRequest validates the
 * device name, finds it in the inventory's lsblk tree, and refuses loop and zram disks. For
 * guarded acts it also refuses anything protectedDevices derives from the boot chain. planFor then
 * builds a VolumePlan: either ToolSteps for udisksctl or for gdbus calls into udisks2, or one
 * admin shell script of LVM, mkfs or wipefs commands, with a warning confirmation for erase,
 * delete and resize. runVolumePlan executes the plan through ToolRunner or AdminShell and folds
 * the results into a VolumeOutcome.
 */
#include "volumes/VolumeRequests.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <regex>

#include "platform/AdminShell.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "volumes/BootGuard.h"

namespace qb::volumes {
namespace {

using namespace std::chrono_literals;

constexpr auto kQuickLimit = 120s;
// Checking, repairing or formatting a large file system takes its time.
constexpr auto kLongLimit = std::chrono::seconds(60 * 60);
// Serves both as the D-Bus destination and as the prefix of method names, so "Filesystem.Check" is
// called as org.freedesktop.UDisks2.Filesystem.Check.
constexpr const char* kUdisksBus = "org.freedesktop.UDisks2";
constexpr const char* kSbin = "/usr/sbin/";

// Where a device sits: itself, and the chain above it up to its disk.
struct Located {
    const BlockDevice* device = nullptr;
    std::vector<const BlockDevice*> above;  // disk first
    // A device found at the top level of the tree has an empty chain and is its own disk.
    const BlockDevice& disk() const { return above.empty() ? *device : *above.front(); }
};

// Depth-first search by KNAME that returns the first match in pre-order. `above` is one shared
// stack, pushed before descending and popped after, so at a match it holds exactly the ancestors,
// outermost first, and is copied into `out`. The stored pointers point into the inventory's tree,
// so a Located must not outlive that Inventory.
bool locate(const std::vector<BlockDevice>& level, std::string_view kname,
            std::vector<const BlockDevice*>& above, Located& out) {
    for (const auto& device : level) {
        if (device.kname == kname) {
            out.device = &device;
            out.above = above;
            return true;
        }
        above.push_back(&device);
        const bool found = locate(device.children, kname, above, out);
        above.pop_back();
        if (found) return true;
    }
    return false;
}

std::optional<Located> find(const Inventory& inventory, std::string_view kname) {
    Located located;
    std::vector<const BlockDevice*> above;
    if (!locate(inventory.tree, kname, above, located)) return std::nullopt;
    return located;
}

// How each accepted format is made: udisks2's type, and the mkfs line for a
// new logical volume.
struct Format {
    std::string_view name;
    std::string_view udisksType;
    std::string_view mkfs;  // program and the option that takes the label
};
// The page's format names mapped to udisks2 filesystem types. Each mkfs text ends with the option
// that takes the label, so the quoted name can be appended right after it.
constexpr std::array<Format, 6> kFormats{{
    {"ext4", "ext4", "mkfs.ext4 -L"},
    {"exFAT", "exfat", "mkfs.exfat -n"},
    {"FAT32", "vfat", "mkfs.fat -F 32 -n"},
    {"NTFS", "ntfs", "mkfs.ntfs -Q -L"},
    {"btrfs", "btrfs", "mkfs.btrfs -L"},
    {"XFS", "xfs", "mkfs.xfs -L"},
}};
// Not a real format. For erase it means wiping all signatures, and for addVolume it means leaving
// the new logical volume unformatted.
constexpr std::string_view kFreeSpace = "Free Space";

const Format* formatNamed(std::string_view name) {
    for (const auto& format : kFormats)
        if (format.name == name) return &format;
    return nullptr;
}

std::string devPath(std::string_view kname) {
    return "/dev/" + std::string(kname);
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// Shows only the program's base name and its arguments: a path ending in /udisksctl with args
// mount -b /dev/sdb1 reads "udisksctl mount -b /dev/sdb1". With no slash, rfind gives npos, npos +
// 1 wraps to 0, and the whole path is kept.
std::string displayOf(const ToolStep& step) {
    const auto slash = step.path.rfind('/');
    std::vector<std::string> words{step.path.substr(slash + 1)};
    words.insert(words.end(), step.args.begin(), step.args.end());
    return joined(words);
}

ToolStep udisksctl(std::vector<std::string> args) {
    return {kUdisksctl, std::move(args), kQuickLimit, {}, {}};
}

// udisks2 is given `limit` as the call's own --timeout, while the runner's limit is ten seconds
// longer, leaving gdbus time to return udisks2's timeout error before the runner stops it.
// --interactive allows an authorization prompt. `parameters` are GVariant texts appended after the
// call. whenTrue and whenFalse are the messages runVolumePlan substitutes for a true or false
// answer.
ToolStep udisksMethod(std::string_view kname, const std::string& method,
                      std::vector<std::string> parameters, std::chrono::seconds limit,
                      std::string whenTrue = {}, std::string whenFalse = {}) {
    std::vector<std::string> args{"call",          "--system",
                                  "--dest",        kUdisksBus,
                                  "--object-path", udisksObjectPath(kname),
                                  "--method",      std::string(kUdisksBus) + "." + method,
                                  "--timeout",     std::to_string(limit.count()),
                                  "--interactive"};
    args.insert(args.end(), parameters.begin(), parameters.end());
    return {kGdbus, std::move(args), limit + 10s, std::move(whenTrue), std::move(whenFalse)};
}

// The shown text joins the steps with " && " so it reads like one command line; runVolumePlan
// still runs the steps one by one.
VolumePlan toolPlan(std::vector<ToolStep> steps) {
    VolumePlan plan;
    for (const auto& step : steps)
        plan.display += (plan.display.empty() ? "" : " && ") + displayOf(step);
    plan.steps = std::move(steps);
    return plan;
}

// The admin script is shown to the user exactly as it will run.
VolumePlan adminPlan(std::string script) {
    VolumePlan plan;
    plan.display = script;
    plan.adminScript = std::move(script);
    return plan;
}

// Acts refused by checkVolumeRequest on any device protectedDevices names. mount, verify, repair,
// rename and addVolume are not in the list.
bool guarded(std::string_view act) {
    return act == "erase" || act == "deleteVolume" || act == "deleteContainer" ||
           act == "resizeContainer" || act == "unmount" || act == "eject";
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). So "é", stored in two bytes,
// counts once, and isLabel's 60 is a limit in characters, not bytes.
std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// Rejects an empty name, more than 60 characters, any slash, and any control character including
// DEL.
bool isLabel(std::string_view name) {
    if (name.empty() || characterCount(name) > 60) return false;
    return std::none_of(name.begin(), name.end(),
                        [](unsigned char c) { return c == '/' || c < 0x20 || c == 0x7f; });
}

bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The volume group a device belongs to or holds, with an LVM-valid name.
std::string groupOf(const BlockDevice& device) {
    // An lvm node names its group directly. Otherwise the first descendant that is an lvm mapping
    // supplies it, so a LUKS partition holding a physical volume finds the group through its crypt
    // child. The result is empty when there is none.
    if (device.type == "lvm") return volumeGroupOf(device);
    for (const auto& child : device.children)
        if (auto group = groupOf(child); !group.empty()) return group;
    return {};
}

std::string describedName(const BlockDevice& device) {
    if (!device.label.empty()) return device.label;
    if (device.type == "lvm") return logicalVolumeOf(device);
    return device.kname;
}

// Builds the warning dialog from the device's own name, label, size and mount points. The model
// comes from the disk at the top of its chain, and all mount points are joined with ", ". The
// confirming button comes first, with Cancel second.
AlertRequest confirmation(const Located& where, std::string question, std::string consequence,
                          std::string button) {
    const auto& device = *where.device;
    const auto& disk = where.disk();
    std::string mount;
    for (const auto& point : device.mountpoints) mount += (mount.empty() ? "" : ", ") + point;
    AlertRequest alert;
    alert.style = AlertStyle::warning;
    alert.message = std::move(question);
    alert.informative = "Device: " + devPath(device.kname) +
                        "\nModel: " + (disk.model.empty() ? "unknown" : disk.model) +
                        "\nLabel: " + (device.label.empty() ? "none" : device.label) +
                        "\nSize: " + formatBytes(device.size) +
                        "\nMounted at: " + (mount.empty() ? "not mounted" : mount) + "\n\n" +
                        std::move(consequence);
    alert.buttons = {std::move(button), "Cancel"};
    return alert;
}

// Every mounted file system on a drive, deepest first, so a LUKS mapping's
// file system goes before anything beneath it.
void mountedBelow(const BlockDevice& device, std::vector<std::string>& out) {
    // Children are visited before the device itself (post-order), which gives the deepest-first
    // order. A device whose only mount point is [SWAP] is not listed.
    for (const auto& child : device.children) mountedBelow(child, out);
    const bool mounted = std::any_of(device.mountpoints.begin(), device.mountpoints.end(),
                                     [](const std::string& p) { return p != "[SWAP]"; });
    if (mounted) out.push_back(device.kname);
}

Checked refused(std::string message) {
    return {std::move(message), {}};
}

// Relies on checkVolumeRequest having validated the name and the boot guard; each act then checks
// its own fields. The result is either a refusal message or nothing plus a plan, and an act not
// handled here is refused as unknown.
Checked planFor(const VolumeRequest& request, const Located& where) {
    const auto& act = request.act;
    const auto& device = *where.device;
    const auto dev = devPath(device.kname);
    // Any mount point, [SWAP] included, counts as mounted for verify and repair.
    const bool mounted = !device.mountpoints.empty();

    if (act == "mount") return {std::nullopt, toolPlan({udisksctl({"mount", "-b", dev})})};
    if (act == "unmount") return {std::nullopt, toolPlan({udisksctl({"unmount", "-b", dev})})};
    // Every non-swap file system on the whole disk is unmounted, deepest first, and the disk is
    // powered off last. runVolumePlan stops at the first failing step, so a failed unmount
    // prevents the power-off.
    if (act == "eject") {
        std::vector<std::string> mountedOnes;
        mountedBelow(where.disk(), mountedOnes);
        std::vector<ToolStep> steps;
        for (const auto& kname : mountedOnes)
            steps.push_back(udisksctl({"unmount", "-b", devPath(kname)}));
        steps.push_back(udisksctl({"power-off", "-b", devPath(where.disk().kname)}));
        return {std::nullopt, toolPlan(std::move(steps))};
    }
    // Both methods take an empty options dictionary ("{}") and answer a boolean, which
    // runVolumePlan turns into the consistent/inconsistent or repaired/not-repaired message. A
    // mounted file system is refused first.
    if (act == "verify" || act == "repair") {
        if (mounted) return refused(message::kMounted);
        const bool verify = act == "verify";
        return {std::nullopt,
                toolPlan({udisksMethod(
                    device.kname, verify ? "Filesystem.Check" : "Filesystem.Repair", {"{}"},
                    kLongLimit, verify ? message::kConsistent : message::kRepaired,
                    verify ? message::kInconsistent : message::kNotRepaired)})};
    }
    if (act == "rename") {
        if (!isLabel(request.name)) return refused(message::kBadName);
        return {std::nullopt,
                toolPlan({udisksMethod(device.kname, "Filesystem.SetLabel",
                                       {gvariantString(request.name), "{}"}, kQuickLimit,
                                       "Renamed to “" + request.name + "”.")})};
    }
    // The name may not contain a slash or control character; an empty name is accepted. With a
    // format, udisks2's Block.Format writes the file system with the name passed as its label
    // option. With Free Space, wipefs -a runs through the admin shell. Either way the plan carries
    // a confirmation.
    if (act == "erase") {
        const auto* format = formatNamed(request.fs);
        if ((!format && request.fs != kFreeSpace) || request.name.find('/') != std::string::npos ||
            hasControl(request.name))
            return refused(message::kUnsupportedFormat);
        VolumePlan plan =
            format
                ? toolPlan({udisksMethod(device.kname, "Block.Format",
                                         {gvariantString(format->udisksType),
                                          "{'label': <" + gvariantString(request.name) + ">}"},
                                         kLongLimit,
                                         "Erased — it's now an empty " + std::string(format->name) +
                                             " file system named “" + request.name + "”.")})
                : adminPlan(std::string(kSbin) + "wipefs -a " + shellQuote(dev));
        plan.confirmation = confirmation(
            where, "Erase “" + describedName(device) + "”?",
            format ? "Everything on it is replaced by an empty " + std::string(format->name) +
                         " file system named “" + request.name + "”. This can't be undone."
                   : "Every file system signature on it is wiped, leaving free space. This "
                     "can't be undone.",
            "Erase");
        return {std::nullopt, std::move(plan)};
    }
    // Creates a logical volume over all of the group's free extents and, for a real format, puts a
    // file system on it. Both names must pass isLvmName because they also form the /dev/group/name
    // path given to mkfs. Example: group vg0, name data, ext4 gives lvcreate -y -l 100%FREE -n
    // data vg0 && mkfs.ext4 -L data /dev/vg0/data, each word passed through shellQuote. No
    // confirmation is attached.
    if (act == "addVolume") {
        const auto* format = formatNamed(request.fs);
        if (!format && request.fs != kFreeSpace) return refused(message::kUnsupportedFormat);
        if (!isLvmName(request.name)) return refused(message::kBadVolumeName);
        const auto group = groupOf(device);
        if (group.empty() || !isLvmName(group)) return refused(message::kNotLvm);
        std::string script = std::string(kSbin) + "lvcreate -y -l 100%FREE -n " +
                             shellQuote(request.name) + " " + shellQuote(group);
        if (format)
            script += " && " + std::string(kSbin) + std::string(format->mkfs) + " " +
                      shellQuote(request.name) + " " +
                      shellQuote("/dev/" + group + "/" + request.name);
        return {std::nullopt, adminPlan(std::move(script))};
    }
    // Both acts need the device itself to be an lvm mapping whose group and volume names are valid
    // LVM names; for a resize, the size text is checked before that. lvresize -r resizes the file
    // system along with the volume.
    if (act == "deleteVolume" || act == "resizeContainer") {
        if (act == "resizeContainer" && !isSizeText(request.size))
            return refused(message::kBadSize);
        const auto group = volumeGroupOf(device);
        const auto volume = logicalVolumeOf(device);
        if (device.type != "lvm" || !isLvmName(group) || !isLvmName(volume))
            return refused(message::kNotLogicalVolume);
        const auto path = shellQuote(group + "/" + volume);
        if (act == "deleteVolume") {
            auto plan = adminPlan(std::string(kSbin) + "lvremove -y " + path);
            plan.confirmation = confirmation(
                where, "Delete the volume “" + volume + "” of “" + group + "”?",
                "The volume and everything on it are removed. This can't be undone.", "Delete");
            return {std::nullopt, std::move(plan)};
        }
        auto plan = adminPlan(std::string(kSbin) + "lvresize -r -L " + shellQuote(request.size) +
                              " " + path);
        plan.confirmation = confirmation(
            where, "Resize “" + volume + "” to " + request.size + "?",
            "Its file system is resized with it. Shrinking can lose data if the file system "
            "can't shrink that far — back up first.",
            "Resize");
        return {std::nullopt, std::move(plan)};
    }
    // The group is found through the device or its descendants. vgremove -f also removes any
    // logical volumes still in it.
    if (act == "deleteContainer") {
        const auto group = groupOf(device);
        if (group.empty() || !isLvmName(group)) return refused(message::kNotLvm);
        auto plan = adminPlan(std::string(kSbin) + "vgremove -y -f " + shellQuote(group));
        plan.confirmation = confirmation(
            where, "Delete the volume group “" + group + "”?",
            "Every volume in it and everything on them are removed. This can't be undone.",
            "Delete");
        return {std::nullopt, std::move(plan)};
    }
    return refused(message::kUnknownAction);
}

std::string trimmedText(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Joins trimmed stdout and stderr, with a newline only when both have text.
std::string outputOf(const ToolResult& result) {
    const auto out = trimmedText(result.out);
    const auto err = trimmedText(result.err);
    if (out.empty() || err.empty()) return out + err;
    return out + "\n" + err;
}

// As in displayOf, a path without a slash is returned whole, because npos + 1 wraps to 0.
std::string toolName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

// An admin script takes precedence over steps. A cancelled script gives no message, and a failure
// without a message gets kUnknownError. Otherwise the steps run in order and stop at the first one
// that can't start, exits non-zero, times out, or gives a udisks answer other than success. The
// messages of the steps that ran are joined with newlines.
VolumeOutcome runVolumePlan(const VolumePlan& plan, ToolRunner& tools, AdminShell& admin) {
    VolumeOutcome outcome;
    if (!plan.adminScript.empty()) {
        const auto result = admin.runAdminScript(plan.adminScript);
        outcome.ok = result.ok;
        outcome.cancelled = result.cancelled;
        outcome.msg = result.cancelled         ? ""
                      : result.ok              ? trimmedText(result.message)
                      : result.message.empty() ? message::kUnknownError
                                               : trimmedText(result.message);
        return outcome;
    }
    // An empty step list counts as a failure with no message.
    outcome.ok = !plan.steps.empty();
    std::vector<std::string> messages;
    for (const auto& step : plan.steps) {
        ToolOptions options;
        options.timeLimit = step.timeLimit;
        const auto result = tools.runTool(step.path, step.args, options);
        if (!result) {
            messages.push_back("Couldn't run " + toolName(step.path) + ".");
            outcome.ok = false;
            break;
        }
        bool ok = result->status == 0 && !result->timedOut;
        std::string text = outputOf(*result);
        // Only steps that carry a whenTrue message inspect the D-Bus reply; udisksctl steps are
        // judged by exit status alone. A "(false,)" reply becomes whenFalse, which is empty for
        // rename, so no message is added for it.
        if (ok && !step.whenTrue.empty()) {
            // A udisks method answers "()" when it returns nothing, else "(true,)"
            // or "(false,)"; anything else is not an answer.
            const auto answer = trimmedText(result->out);
            ok = answer == "()" || answer == "(true,)";
            text = ok ? step.whenTrue : answer == "(false,)" ? step.whenFalse : text;
        }
        // A timed-out step has already failed, because `ok` requires !timedOut; the note is
        // appended to whatever output it produced.
        if (result->timedOut)
            text += std::string(text.empty() ? "" : "\n") + toolName(step.path) +
                    " didn't finish in time.";
        if (!text.empty()) messages.push_back(text);
        if (!ok) {
            outcome.ok = false;
            break;
        }
    }
    for (const auto& text : messages) outcome.msg += (outcome.msg.empty() ? "" : "\n") + text;
    return outcome;
}

// Accepts KNAMEs only: a lowercase letter, then up to 31 lowercase letters, digits or hyphens. No
// slash or dot can pass, so "/dev/" plus the name stays a single name directly under /dev.
bool isDeviceName(std::string_view dev) {
    static const std::regex pattern("[a-z][a-z0-9-]{0,31}");
    return std::regex_match(dev.begin(), dev.end(), pattern);
}

// Up to 127 characters from LVM's set, not starting with a hyphen, and never "." or "..".
bool isLvmName(std::string_view name) {
    static const std::regex pattern("[A-Za-z0-9+_.][A-Za-z0-9+_.-]{0,126}");
    return name != "." && name != ".." && std::regex_match(name.begin(), name.end(), pattern);
}

// Checked by hand: std::regex recurses once per character, so a long enough
// text from the page would overflow the stack.
bool isSizeText(std::string_view size) {
    // Digits with at most one trailing unit letter: "20G", "512m" and "100" pass. "G" alone leaves
    // nothing and fails, and so do "1.5G" and "+10G".
    if (!size.empty() && std::string_view("bkmgtBKMGT").find(size.back()) != std::string_view::npos)
        size.remove_suffix(1);
    return !size.empty() && size.find_first_not_of("0123456789") == std::string_view::npos;
}

// Produces a single-quoted GVariant string with quotes and backslashes escaped: it's becomes
// 'it\'s'.
std::string gvariantString(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Each byte that is not an ASCII letter or digit becomes '_' and two lowercase hex digits, so dm-1
// gives /org/freedesktop/UDisks2/block_devices/dm_2d1. The byte is passed to isalnum as an
// unsigned char, as the C library requires.
std::string udisksObjectPath(std::string_view kname) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    for (const char byte : kname) {
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c)) {
            path += static_cast<char>(c);
        } else {
            path += '_';
            path += kHex[c >> 4];
            path += kHex[c & 15];
        }
    }
    return path;
}

// The order matters. The name is validated before it is searched for, and an unreadable inventory
// is refused with its own error text. Loop and zram disks, which buildDisks leaves off the screen,
// are refused as not listed. For guarded acts, when protectedDevices can't answer, the request is
// refused rather than guessed. Eject is also refused when its whole disk is protected, since it
// unmounts and powers off everything on it.
Checked checkVolumeRequest(const VolumeRequest& request, const Inventory& inventory) {
    if (!isDeviceName(request.dev)) return refused(message::kBadIdentifier);
    if (!inventory.error.empty()) return refused(inventory.error);
    const auto where = find(inventory, request.dev);
    if (!where || where->disk().type == "loop" || where->disk().kname.starts_with("zram"))
        return refused(message::kNotListed);
    if (guarded(request.act)) {
        const auto guardedSet = protectedDevices(inventory.tree, inventory.bootChain);
        if (!guardedSet) return refused(message::kBootUnknown);
        const bool standsOnIt =
            guardedSet->contains(request.dev) ||
            (request.act == "eject" && guardedSet->contains(where->disk().kname));
        if (standsOnIt) return refused(message::kBoot);
    }
    return planFor(request, *where);
}

}  // namespace qb::volumes
