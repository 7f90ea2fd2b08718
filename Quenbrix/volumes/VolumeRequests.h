#pragma once

// What a "volAction" request may do, decided against a fresh inventory:
// refused with a fixed message, or turned into the exact commands to run.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AdminShell.h"
#include "platform/Alerts.h"
#include "volumes/Inventory.h"

namespace qb::volumes {

struct VolumeRequest {
    std::string act;
    std::string dev;  // spaces and tabs trimmed
    std::string name;
    std::string fs;
    std::string size;
};

// One tool run. udisks2 methods go through GLib's gdbus tool, so every call
// has a time limit and shows (and can be answered in tests) like any tool.
struct ToolStep {
    std::string path;
    std::vector<std::string> args;
    std::chrono::seconds timeLimit{120};
    // For a udisks method: the message for "()" or "(true,)" (success) and for
    // "(false,)" (a failure). Empty for ordinary tools, whose output is the message.
    std::string whenTrue, whenFalse;
};

struct VolumePlan {
    std::vector<ToolStep> steps;               // run in order; the first failure stops the rest
    std::string adminScript;                   // instead of steps: one administrator command line
    std::string display;                       // the real command, for the page
    std::optional<AlertRequest> confirmation;  // destructive: ask first
};

struct Checked {
    std::optional<std::string> refusal;
    VolumePlan plan;
};

struct VolumeOutcome {
    bool ok = false;
    bool cancelled = false;  // the administrator prompt was dismissed
    std::string msg;
};

// Runs the plan's commands: tools one after another until one fails, or the
// administrator script. The message is standard output followed by standard
// error, trimmed, for every step that ran.
VolumeOutcome runVolumePlan(const VolumePlan& plan, ToolRunner& tools, AdminShell& admin);

// The whole decision. `inventory` must be fresh: device names are reused
// after unplugging, so a name the system no longer lists is refused.
Checked checkVolumeRequest(const VolumeRequest& request, const Inventory& inventory);

// Full match of ^[a-z][a-z0-9-]{0,31}$.
bool isDeviceName(std::string_view dev);
// LVM's rule: [A-Za-z0-9+_.][A-Za-z0-9+_.-]{0,126}, never "." or "..".
bool isLvmName(std::string_view name);
// ^[0-9]+[bkmgt]?$, case-insensitive.
bool isSizeText(std::string_view size);

// A GVariant text string literal for gdbus.
std::string gvariantString(std::string_view text);
// The udisks2 object of a block device: '-' and other bytes escaped as _XX.
std::string udisksObjectPath(std::string_view kname);

// Messages, exactly as the page shows them.
namespace message {
inline constexpr const char* kBadIdentifier = "That doesn't look like a disk identifier.";
inline constexpr const char* kNotListed =
    "That disk isn't connected any more — refresh the list and try again.";
inline constexpr const char* kBoot =
    "That's the volume you're booted from — refused. Start from another disk (a live USB) "
    "to change it.";
inline constexpr const char* kBootUnknown =
    "Couldn't tell which disk this system is running from, so nothing on any disk can be "
    "changed safely — refused.";
inline constexpr const char* kBadName = "Pick a name without slashes, 60 characters or fewer.";
inline constexpr const char* kUnsupportedFormat = "Unsupported format.";
inline constexpr const char* kBadSize = "Size must be a number, optionally with b/k/m/g/t.";
inline constexpr const char* kUnknownAction = "Unknown action.";
inline constexpr const char* kMounted =
    "Unmount it first — a mounted file system can't be checked safely.";
inline constexpr const char* kBadVolumeName =
    "Pick a volume name of letters, digits and + _ . - that doesn't start with a dash.";
inline constexpr const char* kNotLvm = "That isn't part of an LVM volume group.";
inline constexpr const char* kNotLogicalVolume = "That isn't an LVM logical volume.";
inline constexpr const char* kUnknownError = "Unknown error";
inline constexpr const char* kConsistent = "No problems found.";
inline constexpr const char* kInconsistent = "The file system has errors — repair it to fix them.";
inline constexpr const char* kRepaired = "The file system was repaired.";
inline constexpr const char* kNotRepaired = "Some errors couldn't be repaired.";
}  // namespace message

inline constexpr const char* kUdisksctl = "/usr/bin/udisksctl";
inline constexpr const char* kGdbus = "/usr/bin/gdbus";

}  // namespace qb::volumes
