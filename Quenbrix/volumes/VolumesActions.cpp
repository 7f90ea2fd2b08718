/*
 * Serves the page's "volumes" and "volAction" messages. An inventory is read on a background queue
 * and turned into JSON disks, partitions and volumes. A "volAction" payload becomes a
 * VolumeRequest and is judged by checkVolumeRequest against a fresh inventory off the main thread.
 * Back on the main thread it is refused, confirmed with an alert, or handed to run, which checks a
 * confirmed plan once more before running it in the background. Workers hold only weak references
 * to the bridge, so work for a bridge that is gone stops quietly.
 */
#include "volumes/VolumesActions.h"

#include <memory>
#include <stdexcept>

#include "volumes/OsRelease.h"
#include "volumes/VolumeRequests.h"

namespace qb {
namespace {

using nlohmann::json;
using namespace volumes;

// Comma-separated with nothing at the ends: {"a","b"} gives "a,b", and an empty list gives "".
std::string joinedRoles(const std::vector<std::string>& roles) {
    std::string out;
    for (const auto& role : roles) out += (out.empty() ? "" : ",") + role;
    return out;
}

json volumeJson(const Volume& volume) {
    return {{"dev", volume.dev},     {"name", volume.name},
            {"used", volume.used},   {"roles", joinedRoles(volume.roles)},
            {"mount", volume.mount}, {"os", volume.os},
            {"boot", volume.boot}};
}

// "kind" tells the page which shape it got: a container lists its volumes with "idle" and "ref",
// while a plain partition has a mount point and an "os" label only when one is known.
json partitionJson(const Partition& part) {
    json out{{"dev", part.dev}, {"name", part.name}, {"content", part.content}};
    if (part.container) {
        json vols = json::array();
        for (const auto& volume : part.vols) vols.push_back(volumeJson(volume));
        out.update({{"kind", "container"},
                    {"size", part.size},
                    {"used", part.used},
                    {"idle", part.idle},
                    {"ref", part.ref},
                    {"vols", vols}});
    } else {
        out.update(
            {{"kind", "part"}, {"size", part.size}, {"used", part.used}, {"mount", part.mount}});
        if (part.os) out["os"] = *part.os;
    }
    // On Linux the system lives on plain partitions as often as in containers.
    if (!part.roles.empty()) out["roles"] = joinedRoles(part.roles);
    // "boot" appears only when true, so a missing key means false.
    if (part.boot) out["boot"] = true;
    return out;
}

json diskJson(const Disk& disk) {
    json parts = json::array();
    for (const auto& part : disk.parts) parts.push_back(partitionJson(part));
    return {{"dev", disk.dev},
            {"size", disk.size},
            {"name", disk.name},
            {"internal", disk.internal},
            {"parts", parts}};
}

VolumeRequest requestFrom(const Payload& payload) {
    VolumeRequest request;
    request.act = payload.string("act");
    const auto dev = payload.string("dev");
    // Spaces and tabs are cut from both ends: "  sda1\t" becomes "sda1", and an all-blank value
    // becomes the empty string.
    const auto first = dev.find_first_not_of(" \t");
    request.dev = first == std::string::npos
                      ? std::string()
                      : dev.substr(first, dev.find_last_not_of(" \t") - first + 1);
    // Only erase and addVolume default a missing name to "Untitled"; other actions get an empty
    // name.
    const bool named = request.act == "erase" || request.act == "addVolume";
    request.name = payload.string("name", named ? "Untitled" : "");
    request.fs = payload.string("fs", "ext4");
    request.size = payload.string("size", "0");
    return request;
}

void postInventory(PageBridge& bridge) {
    // Operating-system labels are read here (readOsRelease), unlike the checks, which pass none.
    bridge.answerInBackground("volumes", [weak = bridge.weak_from_this()] {
        const auto strong = weak.lock();
        // A bridge gone before the background read finishes is reported by the throw rather than
        // answered.
        if (!strong) throw std::runtime_error("the bridge has gone");
        return volumesAnswer(readInventory(strong->services().tools, readOsRelease));
    });
}

void run(const std::weak_ptr<PageBridge>& weak, VolumeRequest request, VolumePlan plan) {
    const auto strong = weak.lock();
    // Nothing is queued when the bridge is already gone.
    if (!strong) return;
    strong->services().queues.background([weak, request = std::move(request),
                                          plan = std::move(plan)] {
        const auto bridge = weak.lock();
        if (!bridge) return;
        auto& services = bridge->services();
        // What was confirmed must still be what is there: a stick pulled and
        // another plugged in while the question was open gets the same name.
        if (plan.confirmation) {
            // The plan is rebuilt from a new inventory and must match the one the user confirmed.
            // A refusal now, no confirmation, different confirmation text or a different command
            // all mean the disk under that name is not the one confirmed.
            const auto again = checkVolumeRequest(request, readInventory(services.tools, {}));
            if (again.refusal || !again.plan.confirmation ||
                again.plan.confirmation->informative != plan.confirmation->informative ||
                again.plan.display != plan.display) {
                // Reported from the main thread, followed by a fresh inventory so the page shows
                // what is there now.
                bridge->onMain([](PageBridge& b) {
                    b.postResult("volActionResult",
                                 {{"ok", false},
                                  {"msg",
                                   "The disk changed while you were deciding — nothing was "
                                   "done. Look at it again before you retry."}});
                    postInventory(b);
                });
                return;
            }
        }
        // Blocks this background thread until every step has run or failed, including any
        // administrator prompt.
        const auto outcome = runVolumePlan(plan, services.tools, services.admin);
        // A cancel carries no act or dev and an empty msg, the same as a dismissed alert; every
        // other outcome carries act, dev, the command and the tools' output.
        json answer =
            outcome.cancelled
                ? json{{"ok", false}, {"cancelled", true}, {"cmd", plan.display}, {"msg", ""}}
                : json{{"ok", outcome.ok},
                       {"act", request.act},
                       {"dev", request.dev},
                       {"cmd", plan.display},
                       {"msg", outcome.msg}};
        // `refresh` is captured because `outcome` does not outlive this lambda; a cancelled run
        // changed nothing, so no new inventory is posted.
        bridge->onMain([answer = std::move(answer), refresh = !outcome.cancelled](PageBridge& b) {
            b.postResult("volActionResult", answer);
            if (refresh) postInventory(b);
        });
    });
}

// Confirms on the main thread, then runs in the background; the answer of a
// dismissed alert is the same as that of a dismissed password prompt.
void confirmThenRun(PageBridge& bridge, VolumeRequest request, VolumePlan plan) {
    if (plan.confirmation) {
        const int answer = bridge.services().alerts.ask(*plan.confirmation);
        // Only answer 0 goes ahead; any other button posts a cancel with the command that would
        // have run.
        if (answer != 0) {
            bridge.postResult(
                "volActionResult",
                {{"ok", false}, {"cancelled", true}, {"cmd", plan.display}, {"msg", ""}});
            return;
        }
    }
    run(bridge.weak_from_this(), std::move(request), std::move(plan));
}

void volAction(PageBridge& bridge, const Payload& payload) {
    bridge.services().queues.background(
        [weak = bridge.weak_from_this(), request = requestFrom(payload)]() mutable {
            const auto strong = weak.lock();
            if (!strong) return;
            // The request is judged against the disks as they are now; the
            // operating-system labels play no part in that, so none are read.
            auto checked = checkVolumeRequest(request, readInventory(strong->services().tools, {}));
            // Refusals go back as a bare message without "cmd", and no inventory follows them.
            strong->onMain([request = std::move(request),
                            checked = std::move(checked)](PageBridge& b) mutable {
                if (checked.refusal) {
                    b.postResult("volActionResult", {{"ok", false}, {"msg", *checked.refusal}});
                    return;
                }
                confirmThenRun(b, std::move(request), std::move(checked.plan));
            });
        });
}

}  // namespace

json volumesAnswer(const Inventory& inventory) {
    json disks = json::array();
    for (const auto& disk : inventory.disks) disks.push_back(diskJson(disk));
    json answer{{"disks", disks}};
    // "error" is added only when the inventory reported one.
    if (!inventory.error.empty()) answer["error"] = inventory.error;
    return answer;
}

void registerVolumesActions(PageBridge& bridge) {
    bridge.handle("volumes", [](PageBridge& b, const Payload&) { postInventory(b); });
    bridge.handle("volAction", volAction);
}

}  // namespace qb
