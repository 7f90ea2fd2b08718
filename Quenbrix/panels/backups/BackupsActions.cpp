/*
 * Builds the Backups panel as JSON from a backups::Status and carries out the panel's actions:
 * switching the schedule, choosing or removing Timeshift's drive, exclusions, deleting a snapper
 * snapshot or old Timeshift backups, and thinning snapshots. Most actions read a fresh Status off
 * the main thread through withFreshStatus, check the request against it on the main thread, ask
 * for confirmation, and then queue the privileged work on the destructive queue through editConfig
 * or runAdmin. Every queued task holds only a weak pointer to the PageBridge and gives up once it
 * is gone. Nearly every path ends by posting a rebuilt panel as "tmResult"; thinning also replies
 * on "maintResult".
 */
#include "panels/backups/BackupsActions.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/Files.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "platform/Volume.h"
#include "privileged/HelperClient.h"

namespace qb {
namespace {

using nlohmann::json;
using namespace backups;
using backups::Status;  // not the result type of the same name

// Used both as the job name registered in registerBackupsActions and as the "job" field of every
// maintResult reply sent by thin.
constexpr const char* kJob = "timemachine";
constexpr const char* kNotReadable = "Not readable without admin rights";
constexpr const char* kLauncher = "/usr/bin/timeshift-launcher";

// Counts with a naive English plural: plural(1, "backup") gives "1 backup", plural(3, "backup")
// gives "3 backups", and a count of 0 is also plural.
std::string plural(std::size_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Whole decimal gigabytes, truncated by integer division: 1,999,999,999 bytes gives "1" and
// anything under 10^9 gives "0".
std::string gigabytes(std::int64_t bytes) {
    return std::to_string(bytes / 1000000000);
}

// Exactly one of four states fills the items, checked in this order: Timeshift missing,
// configuration denied, no destination, or configured. Only the configured state gets the schedule
// row and the latest-backup row.
json statusSection(const backups::Status& status) {
    json section{{"title", "Status"}};
    const bool configured = status.destination.has_value();
    if (status.timeshiftInstalled) {
        // The section-level button is offered whenever Timeshift is installed, even when the
        // configuration is unreadable; only its label changes with whether a destination exists.
        section["act"] = {{"label", configured ? "Open Timeshift" : "Set up in Timeshift…"},
                          {"tm", "open"}};
    }
    json items = json::array();
    if (!status.timeshiftInstalled) {
        items.push_back({{"name", "Backups configured"},
                         {"detail", "Timeshift isn't installed on this system"},
                         {"badge", {{"text", "no"}, {"kind", "muted"}}}});
    } else if (status.config == Readable::denied) {
        items.push_back({{"name", "Backups configured"},
                         {"detail", kNotReadable},
                         {"badge", {{"text", "locked"}, {"kind", "muted"}}}});
    } else if (!configured) {
        items.push_back({{"name", "Backups configured"},
                         {"detail", "No Timeshift backup drive is set up yet"},
                         {"badge", {{"text", "no"}, {"kind", "muted"}}}});
    } else {
        const bool on = status.settings.anySchedule;
        items.push_back(
            {{"name", "Automatic backups"},
             {"detail", on ? "On — Timeshift backs up on its own schedule"
                           : "Off — backups only run when you start one"},
             {"badge",
              on ? json{{"text", "on"}, {"kind", "ok"}} : json{{"text", "off"}, {"kind", "warn"}}},
             {"acts", json::array({on ? json{{"label", "Turn off"}, {"tm", "disable"}}
                                      : json{{"label", "Turn on"}, {"tm", "enable"}}})}});
        json latest{{"name", "Latest backup"},
                    {"acts", json::array({{{"label", "Back up now"}, {"tm", "start"}}})}};
        // No list at all means the snapshots couldn't be read without admin rights, which is shown
        // differently from an empty list that was read successfully.
        if (!status.backups) {
            latest["detail"] = kNotReadable;
            latest["badge"] = {{"text", "locked"}, {"kind", "muted"}};
        } else if (status.backups->empty()) {
            latest["detail"] = "None recorded yet";
            latest["badge"] = {{"text", "none"}, {"kind", "warn"}};
        } else {
            // The last entry of status.backups is the one presented as the latest.
            const auto& newest = status.backups->back();
            latest["detail"] = newest.name;
            latest["badge"] = {{"text", "ok"}, {"kind", "ok"}};
        }
        items.push_back(latest);
    }
    section["items"] = items;
    return section;
}

// The configured destination, if any, comes first, followed by each eligible attached disk. The
// count field counts only the destination, so it is 0 or 1.
json destinationsSection(const backups::Status& status) {
    json items = json::array();
    if (status.destination) {
        const auto& destination = *status.destination;
        // The snapshot mode comes from the settings, and the space figures are added only while
        // the drive is mounted somewhere.
        std::string detail = status.settings.btrfsMode ? "BTRFS snapshots" : "RSYNC snapshots";
        json acts = json::array();
        if (destination.attached) {
            const auto& disk = *destination.attached;
            detail += " · " + formatBytes(disk.total - disk.available) + " used, " +
                      formatBytes(disk.available) + " free";
        } else {
            detail += " · not attached right now";
        }
        if (status.timeshiftInstalled) {
            // When the drive isn't mounted, the mount sent is the empty string. deleteOldBackups
            // builds the same empty string for an unmounted destination, so the two still match.
            acts.push_back(
                {{"label", "Delete old backups…"},
                 {"tmBackups",
                  {{"mount", destination.attached ? destination.attached->mountPoint : ""},
                   {"name", destination.name}}}});
        }
        // Remove is offered even without Timeshift installed, because it only edits the
        // configuration file through editConfig.
        acts.push_back({{"label", "Remove"},
                        {"danger", true},
                        {"tmRemoveDest", {{"id", destination.uuid}, {"name", destination.name}}}});
        items.push_back(
            {{"name", destination.name},
             {"detail", detail},
             {"badge", destination.attached ? json{{"text", "attached"}}
                                            : json{{"text", "offline"}, {"kind", "muted"}}},
             {"acts", acts}});
    }
    for (const auto& disk : status.attachedDisks) {
        // Attached disks show truncated whole gigabytes through gigabytes(), while the destination
        // row uses formatBytes.
        json row{{"name", disk.name},
                 {"detail", "External disk · " + gigabytes(disk.available) + " GB free of " +
                                gigabytes(disk.total) + " GB"},
                 {"badge", {{"text", "available"}, {"kind", "muted"}}}};
        if (status.timeshiftInstalled) {
            row["acts"] =
                json::array({{{"label", "Use for backups…"},
                              {"tmUseDisk", {{"mount", disk.mountPoint}, {"name", disk.name}}}}});
        }
        items.push_back(row);
    }
    return {
        {"title", "Destinations"},
        {"count", status.destination ? 1 : 0},
        {"hint",
         status.destination
             ? "The drive Timeshift backs up to. Removing it stops backing up to it — it does not "
               "erase "
               "what's already there."
             : "No destination yet. Set one up in Timeshift, or use an attached disk below."},
        {"items", items},
        {"empty", status.attachedDisks.empty() ? "No destinations, and no eligible disk attached. "
                                                 "Plug in an external drive, or use Timeshift."
                                               : "No destination configured yet."}};
}

json exclusionsSection(const backups::Status& status) {
    json items = json::array();
    // One row per pattern, exactly as stored in the configuration's exclude list; nothing here
    // turns a pattern back into a folder.
    for (const auto& pattern : status.settings.exclude) {
        items.push_back({{"name", pattern},
                         {"detail", "Skipped by every backup"},
                         {"badge", {{"text", "excluded"}, {"kind", "muted"}}}});
    }
    json section{{"title", "Excluded from backups"},
                 {"hint",
                  "Folders Timeshift skips. Adding one keeps big, re-creatable folders (caches, "
                  "VMs, downloads) "
                  "out of every backup."},
                 {"items", items},
                 {"empty", status.config == Readable::denied
                               ? std::string(kNotReadable)
                               : std::string("Add a folder to exclude it from backups.")}};
    // The exclude and re-include buttons need a readable configuration, since exclude() refuses
    // unless status.config is ok.
    if (status.timeshiftInstalled && status.config == Readable::ok) {
        section["act"] = {{"label", "Exclude a folder…"}, {"tmExclude", true}};
        section["act2"] = {{"label", "Re-include a folder…"}, {"tmInclude", true}, {"ghost", true}};
    }
    return section;
}

// A snapshot counts as the system's own when it is snapper's default or the active one. Such
// snapshots are listed apart and never get a Delete button.
bool isSystemSnapshot(const Snapshot& snapshot) {
    return snapshot.isDefault || snapshot.active;
}

json snapshotsSection(const backups::Status& status) {
    json items = json::array();
    // The empty text is overwritten in order, so an unreadable list wins over a denied one when
    // both flags are set.
    std::string empty = "No local snapshots right now — nothing to thin.";
    if (status.snapshotsDenied) empty = kNotReadable;
    if (status.snapshotsUnreadable) empty = "Couldn't read snapper's list of snapshots";
    if (status.snapshots) {
        for (const auto& snapshot : *status.snapshots) {
            // System snapshots are skipped here and shown by systemSnapshotSection. deleteSnapshot
            // rejects them again, so a crafted payload still can't remove one.
            if (isSystemSnapshot(snapshot)) continue;
            std::string detail = "Snapper snapshot";
            if (!snapshot.date.empty()) detail += " · " + snapshot.date;
            if (!snapshot.description.empty()) detail += " · " + snapshot.description;
            items.push_back(
                {{"name", "#" + std::to_string(snapshot.number)},
                 {"detail", detail},
                 {"badge", {{"text", "local"}, {"kind", "muted"}}},
                 {"acts", json::array({{{"label", "Delete"},
                                        {"tmDelSnap", std::to_string(snapshot.number)}}})}});
        }
    }
    // The count is items.size(), so it leaves out system snapshots: 5 snapshots with one default
    // gives a count of 4.
    json section{
        {"title", "Local snapshots"},
        {"count", items.size()},
        {"hint",
         "These are snapper's snapshots of your system disk. Thinning applies your own snapper "
         "cleanup rules — it frees space without touching any real backup."},
        {"items", items},
        {"empty", empty}};
    // Thinning is offered whenever snapper is configured, even if the list itself couldn't be
    // read.
    if (status.snapperConfigured) section["act"] = {{"label", "Thin all"}, {"thin", true}};
    return section;
}

// Only the first system snapshot in the list is shown, so count is always 1. There is no section
// when the list is missing or no snapshot is default or active.
std::optional<json> systemSnapshotSection(const backups::Status& status) {
    if (!status.snapshots) return std::nullopt;
    for (const auto& snapshot : *status.snapshots) {
        if (!isSystemSnapshot(snapshot)) continue;
        return json{{"title", "System snapshot"},
                    {"count", 1},
                    {"hint",
                     "This is the snapshot your system starts from — snapper's default or mounted "
                     "snapshot. "
                     "It is not a backup and not free space: removing it could stop this computer "
                     "booting, so "
                     "nothing here can touch it."},
                    {"items",
                     json::array({{{"name", "#" + std::to_string(snapshot.number)},
                                   {"detail", std::string(snapshot.isDefault ? "Default snapshot"
                                                                             : "Mounted snapshot") +
                                                  " · read-only here"},
                                   {"badge", {{"text", "system"}, {"kind", "muted"}}}}})}};
    }
    return std::nullopt;
}

// ---- Actions -----------------------------------------------------------------

void notice(PageBridge& bridge, const std::string& message) {
    // Every user-facing message from the actions goes through this desktop toast.
    bridge.services().desktop.toast(message);
}

void postFreshPanel(PageBridge& bridge, const Roots& roots) {
    // The weak pointer keeps the background task from extending the bridge's lifetime. When the
    // bridge has gone, the task throws instead of returning a panel.
    bridge.answerInBackground("tmResult", [weak = bridge.weak_from_this(), roots] {
        const auto strong = weak.lock();
        if (!strong) throw std::runtime_error("the bridge has gone");
        return backupsPanel(readStatus(roots, strong->services().tools));
    });
}

// XDG_CACHE_HOME is used only when it is an absolute path: "/x" gives "/x/quenbrix", while an
// unset or relative value gives home + "/.cache/quenbrix".
std::string cacheFolder(const std::string& home) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    return (xdg && xdg[0] == '/' ? std::string(xdg) : home + "/.cache") + "/quenbrix";
}

// The new configuration is staged as the user, then put in place by root with
// one rename in its own folder, so Timeshift never reads half a file.
AdminOutcome writeConfig(Services& services, const Roots& roots, const std::string& text) {
    // Each failure before the admin step returns both flags false with a message, so editConfig
    // shows it as an error rather than treating it as a cancellation.
    const auto folder = cacheFolder(services.home);
    if (!makeFolderChain(folder, 0700)) return {false, false, "couldn't stage the new settings"};
    std::string staged = folder + "/timeshift.json.XXXXXX";
    // mkstemp replaces the trailing XXXXXX in place, which is why the writable buffer of `staged`
    // is passed. The file it creates is unique and readable only by its owner.
    const int fd = ::mkstemp(staged.data());
    if (fd < 0) return {false, false, "couldn't stage the new settings"};
    // A short or failed write is treated as failure. A single write call that returns fewer bytes
    // also counts, so a partial file is never installed.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
        ::unlink(staged.c_str());
        return {false, false, "couldn't stage the new settings"};
    }
    // The root-owned copy is placed next to the real file, in the same folder, so that the mv
    // which follows is a rename within one filesystem.
    const auto next = roots.timeshiftConfig + ".quenbrix-new";
    // install gives the copy root ownership and mode 0644 before the rename. The && means a failed
    // install leaves the current configuration untouched.
    const auto outcome = services.admin.runAdminScript(
        adminLine("/usr/bin/install",
                  {"-m", "0644", "-o", "root", "-g", "root", "--", staged, next}) +
        " && " + adminLine("/bin/mv", {"-f", "--", next, roots.timeshiftConfig}));
    ::unlink(staged.c_str());
    return outcome;
}

using Edit = std::function<std::optional<std::string>(const std::string&)>;

// Reads the configuration afresh, edits it and writes it back; the notice is
// the outcome's unless `success` says otherwise, and only a success says so.
void editConfig(PageBridge& bridge, const Roots& roots, Edit edit, std::string success) {
    // The file is read again on the worker, so the edit applies to its text at that moment rather
    // than to the Status that was shown when the user clicked.
    bridge.services().queues.destructive([weak = bridge.weak_from_this(), roots, edit, success] {
        const auto strong = weak.lock();
        if (!strong) return;
        auto& services = strong->services();
        const auto current = readSmallFile(roots.timeshiftConfig);
        std::string message;
        if (current.state != Readable::ok) {
            message = current.state == Readable::denied ? std::string(kNotReadable)
                                                        : "Timeshift isn't set up yet.";
        } else if (const auto changed = edit(current.text)) {
            const auto outcome = writeConfig(services, roots, *changed);
            // A cancelled password prompt leaves the message empty, so no toast appears but the
            // panel is still refreshed.
            if (!outcome.cancelled)
                message = outcome.ok ? (success.empty() ? "Done." : success) : outcome.message;
        } else {
            message = "Timeshift's settings file couldn't be read.";
        }
        // The panel is rebuilt on the worker thread and only posted on the main thread, so the
        // reads stay off the main thread.
        const auto panel = backupsPanel(readStatus(roots, services.tools));
        strong->onMain([message, panel](PageBridge& b) {
            if (!message.empty()) notice(b, message);
            b.postResult("tmResult", panel);
        });
    });
}

// Runs `work` with a fresh status off the main thread, then `step` on the main thread.
void withFreshStatus(PageBridge& bridge, const Roots& roots,
                     std::function<void(PageBridge&, const backups::Status&)> step) {
    // The status is read on a background queue and moved into the main-thread task, where `step`
    // checks the request against it and shows any dialogs.
    bridge.services().queues.background([weak = bridge.weak_from_this(), roots, step] {
        const auto strong = weak.lock();
        if (!strong) return;
        auto status = readStatus(roots, strong->services().tools);
        strong->onMain([status = std::move(status), step](PageBridge& b) { step(b, status); });
    });
}

// Shows why a request was turned down and reposts the panel built from the fresh status, so stale
// rows disappear.
void refuse(PageBridge& bridge, const backups::Status& status, const std::string& message) {
    notice(bridge, message);
    bridge.postResult("tmResult", backupsPanel(status));
}

bool confirmed(PageBridge& bridge, AlertRequest request) {
    // Index 0 is the first button label in the request, which every caller puts as the confirming
    // choice.
    return bridge.services().alerts.ask(request) == 0;
}

// Runs one shell line with admin rights on the destructive queue. On failure the toast is
// failurePrefix followed by the outcome's message, e.g. "Couldn't delete: " plus the error. A
// cancellation shows no toast.
void runAdmin(PageBridge& bridge, const Roots& roots, std::string command, std::string success,
              std::string failurePrefix = {}) {
    bridge.services().queues.destructive(
        [weak = bridge.weak_from_this(), roots, command, success, failurePrefix] {
            const auto strong = weak.lock();
            if (!strong) return;
            auto& services = strong->services();
            const auto outcome = services.admin.runAdminScript(command);
            std::string message;
            if (!outcome.cancelled)
                message = outcome.ok ? success : failurePrefix + outcome.message;
            const auto panel = backupsPanel(readStatus(roots, services.tools));
            strong->onMain([message, panel](PageBridge& b) {
                if (!message.empty()) notice(b, message);
                b.postResult("tmResult", panel);
            });
        });
}

std::string folderName(const std::string& path) {
    // A path with an empty last component, such as "/", is shown whole.
    return lastComponent(path).empty() ? path : lastComponent(path);
}

void useDisk(PageBridge& bridge, const Roots& roots, const Payload& payload) {
    const auto mount = payload.string("mount");
    // The mount point from the page is matched against the freshly read eligible disks, so a disk
    // unplugged since the panel was drawn is refused.
    withFreshStatus(bridge, roots, [roots, mount](PageBridge& b, const backups::Status& status) {
        const Disk* disk = nullptr;
        for (const auto& candidate : status.attachedDisks) {
            if (candidate.mountPoint == mount) disk = &candidate;
        }
        if (!disk || !status.timeshiftInstalled) {
            refuse(b, status, "That disk isn't attached any more — refreshed the list.");
            return;
        }
        if (!confirmed(b,
                       {AlertStyle::warning,
                        "Use “" + disk->name + "” for backups?",
                        "Timeshift will back up to this disk.\n\nThis needs your admin password.",
                        {"Use This Disk", "Cancel"}})) {
            b.postResult("tmResult", backupsPanel(status));
            return;
        }
        // The UUID is copied out because `disk` points into `status`, which doesn't outlive this
        // main-thread step.
        const auto uuid = disk->uuid;
        // An empty success text makes editConfig show "Done.".
        editConfig(
            b, roots, [uuid](const std::string& text) { return withDevice(text, uuid); }, "");
    });
}

void removeDestination(PageBridge& bridge, const Roots& roots, const Payload& payload) {
    const auto id = payload.string("id");
    withFreshStatus(bridge, roots, [roots, id](PageBridge& b, const backups::Status& status) {
        // The id must be non-empty and equal to the current destination's UUID, so a request made
        // from an outdated panel is refused.
        if (!status.destination || status.destination->uuid != id || id.empty()) {
            refuse(b, status, "That destination isn't set up any more — refreshed the list.");
            return;
        }
        const auto& name = status.destination->name;
        if (!confirmed(b, {AlertStyle::warning,
                           "Stop backing up to “" + name + "”?",
                           "Timeshift will no longer back up to this destination. The backups "
                           "already on the drive "
                           "are NOT erased — you can re-add it later, or delete them from the "
                           "drive yourself.\n\nThis "
                           "needs your admin password.",
                           {"Remove Destination", "Cancel"}})) {
            b.postResult("tmResult", backupsPanel(status));
            return;
        }
        // Writing an empty device UUID is what removes the destination. Nothing on the drive is
        // touched.
        editConfig(
            b, roots, [](const std::string& text) { return withDevice(text, ""); }, "");
    });
}

void exclude(PageBridge& bridge, const Roots& roots, bool add) {
    auto& services = bridge.services();
    // The folder dialog runs on the calling thread before any status is read. Closing it without a
    // choice just refreshes the panel.
    const auto folder = services.folders.chooseFolder(
        add ? "Choose a folder to exclude from backups" : "Choose a folder to include again");
    if (!folder) {
        postFreshPanel(bridge, roots);
        return;
    }
    const auto name = folderName(*folder);
    withFreshStatus(
        bridge, roots,
        [roots, folder = *folder, name, add](PageBridge& b, const backups::Status& status) {
            if (status.config != Readable::ok) {
                refuse(b, status,
                       status.config == Readable::denied ? kNotReadable
                                                         : "Timeshift isn't set up yet.");
                return;
            }
            // The existing pattern is looked up in the fresh settings. Re-including removes that
            // stored pattern verbatim, while excluding builds a new one with exclusionPattern.
            const auto present = findExclusion(status.settings.exclude, folder);
            if (add && present) {
                refuse(b, status, "“" + name + "” is already excluded.");
                return;
            }
            if (!add && !present) {
                refuse(b, status, "“" + name + "” isn't excluded — nothing changed.");
                return;
            }
            const auto pattern = add ? exclusionPattern(folder) : *present;
            editConfig(
                b, roots,
                [pattern, add](const std::string& text) {
                    return withExclusion(text, pattern, add);
                },
                add ? "“" + name + "” is now excluded."
                    : "“" + name + "” will be backed up again.");
        });
}

// The payload's name is the snapshot number as decimal text, e.g. "12", compared with
// std::to_string of each number.
void deleteSnapshot(PageBridge& bridge, const Roots& roots, const Payload& payload) {
    const auto name = payload.string("name");
    withFreshStatus(bridge, roots, [roots, name](PageBridge& b, const backups::Status& status) {
        const Snapshot* found = nullptr;
        if (status.snapshots) {
            for (const auto& snapshot : *status.snapshots) {
                // System snapshots can never match, so they are reported as gone instead of being
                // deleted.
                if (std::to_string(snapshot.number) == name && !isSystemSnapshot(snapshot))
                    found = &snapshot;
            }
        }
        if (!found) {
            refuse(b, status, "That snapshot isn't there any more — refreshed the list.");
            return;
        }
        // The dialog names the snapshot by its date, falling back to "#12" when snapper gave no
        // date.
        const auto when = found->date.empty() ? "#" + name : found->date;
        if (!confirmed(b, {AlertStyle::warning,
                           "Delete the local snapshot from " + when + "?",
                           "Removes this one snapper snapshot from your system disk. It is NOT a "
                           "Timeshift backup — "
                           "deleting it just reclaims its space now. Your real backups are "
                           "untouched.\n\nThis needs "
                           "your admin password.",
                           {"Delete Snapshot", "Cancel"}})) {
            b.postResult("tmResult", backupsPanel(status));
            return;
        }
        // The number is passed as its own quoted argument through adminLine.
        runAdmin(b, roots, adminLine(roots.snapper, {"-c", "root", "delete", name}), "Done.");
    });
}

void deleteOldBackups(PageBridge& bridge, const Roots& roots, const Payload& payload) {
    const auto mount = payload.string("mount");
    withFreshStatus(bridge, roots, [roots, mount](PageBridge& b, const backups::Status& status) {
        // The page's mount must equal the destination's current mount point, or "" when it isn't
        // mounted. Timeshift must also still be installed.
        const bool matches =
            status.destination && status.timeshiftInstalled &&
            (status.destination->attached ? status.destination->attached->mountPoint : "") == mount;
        if (!matches) {
            refuse(b, status, "That destination isn't set up any more — refreshed the list.");
            return;
        }
        const auto name = status.destination->name;
        notice(b, "Reading backups on " + name);
        // A list that was already readable is reused. Only when it is missing is timeshift asked
        // with admin rights, which prompts for the password.
        const auto known = status.backups;
        b.services().queues.background([weak = b.weak_from_this(), roots, name, known] {
            const auto strong = weak.lock();
            if (!strong) return;
            auto& services = strong->services();
            std::optional<std::vector<Backup>> listed = known;
            bool cancelled = false;
            if (!listed) {
                const auto outcome = services.admin.runAdminScript(
                    adminLine(roots.timeshift, {"--list", "--scripted"}));
                cancelled = outcome.cancelled;
                // A failed listing leaves `listed` empty, which ends in "No backups found"; a
                // cancelled one just refreshes.
                if (outcome.ok) listed = parseTimeshiftList(outcome.message);
            }
            // The sort puts the oldest first, so front() and back() in the dialog are the oldest
            // and newest.
            const auto sorted = sortedByDate(listed.value_or(std::vector<Backup>{}));
            strong->onMain([roots, name, sorted, cancelled](PageBridge& main) {
                if (cancelled) {
                    postFreshPanel(main, roots);
                    return;
                }
                if (sorted.empty()) {
                    notice(main, "No backups found on " + name + ".");
                    postFreshPanel(main, roots);
                    return;
                }
                std::vector<std::string> buttons{"Delete Oldest"};
                // The second delete choice appears only with at least three backups. With two
                // buttons, answer 1 is Cancel, which is why the size check comes next. For
                // example, with 2 backups the buttons are Delete Oldest and Cancel.
                if (sorted.size() >= 3) buttons.push_back("Delete All But Newest");
                buttons.push_back("Cancel");
                const int answer = main.services().alerts.ask(
                    {AlertStyle::critical, "Delete old backups on “" + name + "”?",
                     "This drive has " + plural(sorted.size(), "backup") + " (oldest " +
                         sorted.front().name + ", newest " + sorted.back().name +
                         ").\n\nDeleting removes that history permanently — it CANNOT be undone. "
                         "The most recent "
                         "backup is always kept.\n\nThis needs your admin password.",
                     buttons});
                std::vector<std::string> chosen;
                if (answer == 0)
                    chosen = oldestSelection(sorted);
                else if (answer == 1 && buttons.size() == 3)
                    chosen = allButNewestSelection(sorted);
                // No selection covers Cancel, a closed dialog, and oldestSelection on a single
                // backup, which returns nothing so the only backup is kept.
                if (chosen.empty()) {
                    postFreshPanel(main, roots);
                    return;
                }
                std::string command;
                // The deletions are joined with && into one admin script: one password prompt, and
                // the script stops at the first deletion that fails.
                for (const auto& backup : chosen) {
                    if (!command.empty()) command += " && ";
                    command += adminLine(roots.timeshift,
                                         {"--delete", "--snapshot", backup, "--scripted"});
                }
                runAdmin(main, roots, command,
                         "Deleted " + plural(chosen.size(), "old backup") + ".",
                         "Couldn't delete: ");
            });
        });
    });
}

void thin(PageBridge& bridge, const Roots& roots) {
    withFreshStatus(bridge, roots, [roots](PageBridge& b, const backups::Status& status) {
        auto& services = b.services();
        const auto maint = [](bool ok, const std::string& message) {
            return json{{"job", kJob}, {"ok", ok}, {"msg", message}};
        };
        // Thinning is skipped only when snapper isn't configured or its list is known to be empty.
        // An unreadable list still goes ahead and asks.
        const bool none =
            !status.snapperConfigured || (status.snapshots && status.snapshots->empty());
        if (none) {
            b.postResult("tmResult", backupsPanel(status));
            b.postResult("maintResult", maint(true, "No local snapshots to thin."));
            return;
        }
        std::string count;
        // The count in the dialog includes the system snapshots, because it is the size of the
        // whole list.
        if (status.snapshots) count = " of the " + plural(status.snapshots->size(), "snapshot");
        const int answer =
            services.alerts.ask({AlertStyle::warning,
                                 "Thin local snapshots?",
                                 "Runs snapper's own cleanup rules (number, then timeline, then "
                                 "empty pre/post pairs) on the snapshots" +
                                     count +
                                     " of your system disk, so only the ones your settings keep "
                                     "remain. These are NOT your Timeshift "
                                     "backups — your real backups are untouched." +
                                     passwordNote(services.helper),
                                 {"Thin Snapshots", "Cancel"}});
        if (answer != 0) {
            b.postResult("maintResult", maint(false, ""));
            return;
        }
        // The count before thinning is kept only when the list was readable, so it can be compared
        // afterwards.
        const auto before =
            status.snapshots ? std::optional<std::size_t>(status.snapshots->size()) : std::nullopt;
        services.queues.destructive([weak = b.weak_from_this(), roots, before, maint] {
            const auto strong = weak.lock();
            if (!strong) return;
            auto& effects = strong->services();
            // Free space on / is sampled before and after the cleanup to report how much was
            // freed.
            const auto freeBefore = volumeCapacity("/").available;
            std::string script;
            // The three snapper cleanup rules run in this order, joined with &&, so a failing rule
            // stops the ones after it.
            for (const char* rule : {"number", "timeline", "empty-pre-post"}) {
                if (!script.empty()) script += " && ";
                script += adminLine(roots.snapper, {"-c", "root", "cleanup", rule});
            }
            const auto outcome =
                runPrivileged(effects.helper, effects.admin, "thinLocalSnapshots", {}, script);
            const auto post = strong->poster();
            if (outcome.cancelled) {
                post("maintResult", maint(false, ""));
                return;
            }
            // The panel is refreshed after any outcome except a cancellation, including a failure.
            const auto after = readStatus(roots, effects.tools);
            post("tmResult", backupsPanel(after));
            if (!outcome.ok) {
                post("maintResult",
                     maint(false, "Couldn't thin snapshots: " + (outcome.message.empty()
                                                                     ? std::string("unknown error")
                                                                     : outcome.message)));
                return;
            }
            const auto freeNow = volumeCapacity("/").available;
            long long thinned = 0;
            // A number is reported only when both counts are known. For example, 10 before and 7
            // after gives "Thinned 3 snapshots"; otherwise thinned stays 0 and the "nothing
            // needed" message is used.
            if (before && after.snapshots)
                thinned = static_cast<long long>(*before) -
                          static_cast<long long>(after.snapshots->size());
            std::string message = "Nothing needed thinning — the space was already free.";
            if (thinned >= 1) {
                message = "Thinned " + plural(static_cast<std::size_t>(thinned), "snapshot");
                // Freed space is mentioned only when free space grew by at least one byte.
                if (freeNow - freeBefore >= 1)
                    message += " — freed " + formatBytes(freeNow - freeBefore);
                message += ".";
            }
            json reply = maint(true, message);
            reply["free"] = freeNow;
            post("maintResult", reply);
        });
    });
}

// Dispatches on the payload's "what" field. Any unknown value just reposts a fresh panel.
void action(PageBridge& bridge, const Roots& roots, const Payload& payload) {
    const auto what = payload.string("what");
    if (what == "open") {
        // Timeshift's own package ships the launcher; a build without it can't be opened from here.
        if (!bridge.services().desktop.startDetached(kLauncher, {})) {
            notice(bridge, "Couldn't open Timeshift — timeshift-launcher isn't installed.");
        }
        postFreshPanel(bridge, roots);
    } else if (what == "enable" || what == "disable") {
        const bool on = what == "enable";
        editConfig(
            bridge, roots, [on](const std::string& text) { return withSchedule(text, on); }, "");
    } else if (what == "start") {
        // The toast appears at once, since the backup itself runs later on the destructive queue.
        notice(bridge, "Starting a backup…");
        runAdmin(bridge, roots, adminLine(roots.timeshift, {"--create", "--scripted"}),
                 "Backup finished.");
    } else if (what == "useDisk") {
        useDisk(bridge, roots, payload);
    } else if (what == "removeDest") {
        removeDestination(bridge, roots, payload);
    } else if (what == "exclude" || what == "include") {
        exclude(bridge, roots, what == "exclude");
    } else if (what == "delSnap") {
        deleteSnapshot(bridge, roots, payload);
    } else if (what == "delBackups") {
        deleteOldBackups(bridge, roots, payload);
    } else {
        postFreshPanel(bridge, roots);
    }
}

std::string currentUser() {
    // If the user's passwd entry can't be found, the user name is empty and systemRoots receives
    // "".
    if (const passwd* entry = ::getpwuid(::getuid())) return entry->pw_name;
    return {};
}

}  // namespace

// Each argument is shell-quoted and appended after a space, while the tool path goes in as given.
// For example, ("/bin/mv", {"-f", "--", a, b}) gives "/bin/mv" followed by the four quoted
// arguments.
std::string adminLine(const std::string& tool, const std::vector<std::string>& args) {
    std::string line = tool;
    for (const auto& arg : args) line += " " + shellQuote(arg);
    return line;
}

json backupsPanel(const backups::Status& status) {
    // The four sections always appear in this order, and the system snapshot section is appended
    // only when there is one.
    json sections = json::array({statusSection(status), destinationsSection(status),
                                 exclusionsSection(status), snapshotsSection(status)});
    if (auto system = systemSnapshotSection(status)) sections.push_back(*system);
    return {{"title", "Backups"},
            {"sub", status.destination ? "Configured" : "Not configured"},
            {"icon", "clock"},
            {"sections", sections},
            {"meta",
             json::array(
                 {"Changes that need administrator rights ask for your password each time.",
                  "Deleting old backups removes real history and can't be undone — it always "
                  "confirms first.",
                  "Source: /etc/timeshift/timeshift.json, the backup drive's snapshot folders, "
                  "timeshift --list and snapper list.",
                  "Timeshift backs up to a drive attached to this computer; for encrypted backups, "
                  "give it a LUKS-encrypted drive."})}};
}

// Three entry points share one copy of the Roots: the job refreshes the panel, "tmThin" thins
// snapshots, and "tmAction" dispatches everything else.
void registerBackupsActions(PageBridge& bridge, Roots roots) {
    bridge.handleJob(kJob, [roots](PageBridge& b, const Payload&) { postFreshPanel(b, roots); });
    bridge.handle("tmThin", [roots](PageBridge& b, const Payload&) { thin(b, roots); });
    bridge.handle("tmAction",
                  [roots](PageBridge& b, const Payload& payload) { action(b, roots, payload); });
}

void registerBackupsActions(PageBridge& bridge) {
    // The machine's real paths, built from the name of the user running the process.
    registerBackupsActions(bridge, systemRoots(currentUser()));
}

}  // namespace qb
