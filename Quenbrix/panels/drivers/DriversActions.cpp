/*
 * Serves the driver audit panel. The "driveraudit" job scans in the background and answers with
 * the panel JSON, and the "removeExt" message removes one DKMS module. Removal runs in a fixed
 * order: check the page's name and version, rescan in the background, find the entry on the main
 * thread, ask the user, run the removal through the privileged helper on the destructive queue,
 * rescan, and report on the main thread. Each queued step holds only a weak reference to the
 * bridge and stops once it is gone. The final message is judged from the second scan, not from the
 * helper's outcome alone.
 */
#include "panels/drivers/DriversActions.h"

#include <algorithm>

#include "privileged/HelperClient.h"

namespace qb {
namespace {

using nlohmann::json;

// Also tags every "maintResult" this file posts.
constexpr const char* kJob = "driveraudit";
// The daemon's job for removing a third-party driver; on Linux a DKMS module.
constexpr const char* kRemovalJob = "uninstallSystemExtension";

// Copied into every handler and queued task, so the scan before the removal, the command and the
// scan after it all use the same root and tool paths.
struct Setup {
    std::string root;
    DriverTools paths;
};

// Returns a copy; text that is all whitespace gives "".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Builds installed for 6.1 and 6.2 give "installed for 6.1, installed for 6.2". The substring
// check skips any part already present in the text built so far, so repeated builds appear once.
std::string buildsText(const dkms::Module& module) {
    std::string text;
    for (const auto& build : module.builds) {
        const auto part = build.kernel.empty() ? build.state : build.state + " for " + build.kernel;
        if (text.find(part) != std::string::npos) continue;
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

// The fallback fits into sentences such as "reinstall or repair its owning package".
std::string ownerText(const DkmsEntry& entry) {
    return entry.owner.empty() ? "its owning package" : entry.owner;
}

// The badge is "ok" when a build is installed for the running kernel and "warn" otherwise. The
// "remove" object carries the "name" and "version" keys that removeModule reads from its payload.
json dkmsRow(const DkmsEntry& entry, const std::string& kernelRelease) {
    const auto& module = entry.module;
    std::string detail = "version " + module.version;
    if (const auto builds = buildsText(module); !builds.empty()) detail += " · " + builds;
    detail += " · updates come from " +
              (entry.owner.empty() ? std::string("the vendor's own installer")
                                   : "the package " + entry.owner) +
              ", not Quenbrix";
    const bool active = installedForRunningKernel(entry, kernelRelease);
    return {{"name", module.name},
            {"detail", detail},
            {"badge", {{"text", "third-party"}, {"kind", active ? "ok" : "warn"}}},
            {"acts",
             json::array({{{"label", "Remove…"},
                           {"danger", true},
                           {"remove", {{"name", module.name}, {"version", module.version}}}}})}};
}

// Uses sameModuleName, so a DKMS "foo-bar" matches a loaded "foo_bar".
bool managedByDkms(const DriverInventory& inventory, const LoadedModule& module) {
    return std::any_of(inventory.dkms.begin(), inventory.dkms.end(), [&](const DkmsEntry& entry) {
        return sameModuleName(entry.module.name, module.name);
    });
}

// These rows have no "acts", so a loaded module is never offered for removal here. Detail example:
// "v1.2 · loaded in the kernel · out-of-tree".
json loadedRow(const DriverInventory& inventory, const LoadedModule& module) {
    std::string detail = module.version.empty() ? "" : "v" + module.version + " · ";
    detail += "loaded in the kernel · " + taintWords(module.taint);
    if (!module.signer.empty()) detail += " · signed by " + module.signer;
    if (managedByDkms(inventory, module)) detail += " · managed by DKMS";
    return {{"name", module.name},
            {"detail", detail},
            {"badge", {{"text", "third-party module"}, {"kind", "alert"}}}};
}

// ok false with an empty message is how a cancellation is reported.
void postMaint(PageBridge& bridge, bool ok, const std::string& message) {
    bridge.postResult("maintResult", {{"job", kJob}, {"ok", ok}, {"msg", message}});
}

// The environment refers to the bridge's tool runner, so the bridge must stay alive during the
// scan; callers hold a strong reference.
DriverInventory scan(PageBridge& bridge, const Setup& setup) {
    return scanDrivers({setup.root, bridge.services().tools, setup.paths});
}

// What the removal left behind decides the message; what the daemon or the
// script said is only the reason when the module is still listed.
void report(PageBridge& bridge, const DriverInventory& after, const DkmsEntry& removed,
            const PrivilegedOutcome& outcome) {
    // The fresh panel is always posted first. Then, in order: a cancellation is silent; without a
    // DKMS listing nothing can be judged; a vanished entry counts as success, noting if any of its
    // built modules is still loaded; an entry still listed reports the helper's error, or else
    // that DKMS declined.
    const auto& name = removed.module.name;
    bridge.postResult("driversResult", driverPanel(after));
    if (outcome.cancelled) {
        postMaint(bridge, false, "");
    } else if (!after.dkmsListed) {
        postMaint(bridge, false,
                  "Couldn't list the DKMS modules again — check the list before relying on the "
                  "removal of " +
                      name + ".");
    } else if (!findDkms(after, name, removed.module.version)) {
        std::string message = "Removed " + name + ". Reinstall or repair " + ownerText(removed) +
                              " to restore that feature.";
        const auto& built = removed.builtModules;
        if (std::any_of(built.begin(), built.end(),
                        [&](const std::string& module) { return isLoaded(after, module); })) {
            message += " It stays loaded until you restart.";
        }
        postMaint(bridge, true, message);
    } else if (!outcome.ok) {
        postMaint(bridge, false,
                  "Removal didn't complete: " +
                      (outcome.message.empty() ? std::string("unknown error") : outcome.message));
    } else {
        postMaint(bridge, false,
                  "DKMS didn't remove " + name + " — " +
                      (outcome.message.empty() ? std::string("it may still be held by its package")
                                               : outcome.message) +
                      ".");
    }
}

// Runs on the destructive queue with copies of setup and entry. The rescan happens on that same
// queue, and only the report goes back to the main thread, with the scan moved into the callback.
void carryOut(PageBridge& bridge, const Setup& setup, const DkmsEntry& entry) {
    bridge.services().queues.destructive([weak = bridge.weak_from_this(), setup, entry] {
        const auto strong = weak.lock();
        if (!strong) return;
        auto& services = strong->services();
        const auto& module = entry.module;
        const auto outcome =
            runPrivileged(services.helper, services.admin, kRemovalJob,
                          {module.name, module.version}, dkmsRemovalCommand(setup.paths, entry));
        auto after = scan(*strong, setup);
        strong->onMain([after = std::move(after), entry, outcome](PageBridge& b) {
            report(b, after, entry, outcome);
        });
    });
}

// Name, version and owner come from the fresh listing, never from the page.
void confirm(PageBridge& bridge, const Setup& setup, const DkmsEntry& entry) {
    // Button 0 is "Remove Module"; any other answer posts an empty failure and queues nothing.
    auto& services = bridge.services();
    const auto& module = entry.module;
    const auto owner = ownerText(entry);
    const int answer = services.alerts.ask(
        {AlertStyle::warning,
         "Remove the “" + module.name + "” DKMS driver module?",
         "This removes " + module.name + " " + module.version +
             " from DKMS for every kernel and unloads it; it was installed by " + owner +
             ". The feature that relies on it will stop working until you reinstall or repair " +
             owner + ". This does NOT uninstall " + owner +
             " itself. A module in use stays loaded until you restart." +
             passwordNote(services.helper) +
             " DKMS may decline the removal, in which case nothing changes — the list is re-read "
             "afterwards so you see the real result.",
         {"Remove Module", "Cancel"}});
    if (answer != 0) {
        postMaint(bridge, false, "");
        return;
    }
    carryOut(bridge, setup, entry);
}

// Name and version are checked before any scan or tool runs. The lookup against a fresh background
// scan happens on the main thread, so a module removed meanwhile gets a refreshed list instead of
// a prompt.
void removeModule(PageBridge& bridge, const Setup& setup, const Payload& payload) {
    const auto name = trimmed(payload.string("name"));
    const auto version = trimmed(payload.string("version"));
    if (!dkms::isModuleName(name) || !dkms::isModuleVersion(version)) {
        postMaint(bridge, false, "Couldn't verify that module safely — nothing removed.");
        return;
    }
    bridge.services().queues.background([weak = bridge.weak_from_this(), setup, name, version] {
        const auto strong = weak.lock();
        if (!strong) return;
        auto now = scan(*strong, setup);
        strong->onMain([now = std::move(now), setup, name, version](PageBridge& b) {
            const auto* entry = findDkms(now, name, version);
            if (!entry) {
                b.postResult("driversResult", driverPanel(now));
                postMaint(b, false, "That module is no longer present — refreshed the list.");
                return;
            }
            confirm(b, setup, *entry);
        });
    });
}

}  // namespace

// The DKMS section is always present and falls back to its "empty" text. The loaded third-party
// section appears only when it has rows, and in-tree modules are shown only as a single counted
// row.
json driverPanel(const DriverInventory& inventory) {
    json dkmsRows = json::array();
    for (const auto& entry : inventory.dkms)
        dkmsRows.push_back(dkmsRow(entry, inventory.kernelRelease));
    json thirdPartyRows = json::array();
    int kernelOwn = 0;
    for (const auto& module : inventory.loaded) {
        if (isThirdParty(module)) {
            thirdPartyRows.push_back(loadedRow(inventory, module));
        } else {
            ++kernelOwn;
        }
    }
    json sections = json::array();
    sections.push_back(
        {{"title", "Third-party DKMS driver modules"},
         {"count", dkmsRows.size()},
         {"hint",
          "Drivers DKMS rebuilds for every kernel. Remove needs your admin password and stops "
          "that vendor feature until you reinstall or repair its package — it does not "
          "uninstall the package itself."},
         {"items", dkmsRows},
         {"empty", "No third-party DKMS driver modules installed."}});
    if (!thirdPartyRows.empty()) {
        sections.push_back(
            {{"title", "Third-party kernel modules"},
             {"count", thirdPartyRows.size()},
             {"hint",
              "Loaded out-of-tree, proprietary or unsigned modules. Removing these safely isn't "
              "automated here. Modules not managed by DKMS come from a vendor installer or "
              "package — remove them there."},
             {"items", thirdPartyRows}});
    }
    if (kernelOwn > 0) {
        sections.push_back(
            {{"title", "In-tree kernel modules"},
             {"count", kernelOwn},
             {"items", json::array({{{"name", "Kernel's own modules"},
                                     {"detail", std::to_string(kernelOwn) +
                                                    " in-tree modules loaded — part of the kernel, "
                                                    "never removable here"},
                                     {"badge", {{"text", "kernel"}, {"kind", "muted"}}}}})}});
    }
    const auto thirdParty = dkmsRows.size() + thirdPartyRows.size();
    // Gives "Linux" alone when the release could not be read.
    const auto release =
        inventory.kernelRelease.empty() ? std::string("Linux") : "Linux " + inventory.kernelRelease;
    return {{"title", "Driver & kernel module audit"},
            {"sub", std::to_string(thirdParty) + " third-party · " + std::to_string(kernelOwn) +
                        " kernel"},
            {"icon", "chip"},
            {"sections", sections},
            {"meta",
             json::array(
                 {"Lists the kernel's own and third-party drivers — Remove is offered for DKMS "
                  "driver modules only, never the kernel's own.",
                  "Removing one needs your admin password and stops that vendor feature until its "
                  "package is reinstalled or repaired. A module in use stays loaded until you "
                  "restart.",
                  "Kernel-module removal isn't automated here (" + release +
                      "). Modules not managed by DKMS come from a vendor installer or package — "
                      "remove them there."})}};
}

// The job ignores its payload. A scan whose bridge has already gone throws, so answerInBackground
// never receives a panel built without a bridge.
void registerDriversActions(PageBridge& bridge, std::string root, DriverTools paths) {
    const Setup setup{std::move(root), std::move(paths)};
    bridge.handleJob(kJob, [setup](PageBridge& b, const Payload&) {
        b.answerInBackground("driversResult", [weak = b.weak_from_this(), setup] {
            const auto strong = weak.lock();
            if (!strong) throw std::runtime_error("the bridge has gone");
            return driverPanel(scan(*strong, setup));
        });
    });
    bridge.handle("removeExt", [setup](PageBridge& b, const Payload& payload) {
        removeModule(b, setup, payload);
    });
}

// Uses the live system: root "/" and tools found there.
void registerDriversActions(PageBridge& bridge) {
    registerDriversActions(bridge, "/", driverToolsBelow("/"));
}

}  // namespace qb
