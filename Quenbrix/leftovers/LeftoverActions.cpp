/*
 * Serves two page requests over one shared state: searching for leftovers and moving chosen ones
 * to the Trash. A search runs on the background queue, and its result is posted on the main
 * thread, where the paths of the last answer are remembered. A removal screens the page's paths
 * and keeps only those in that last answer. It then searches again in the background to confirm
 * them, sorts them by owner and measures them. After asking on the main thread, it moves them in
 * the background, logs to the manifest and searches again to refresh the page. Each background
 * step holds the bridge weakly and drops its result when the bridge is gone.
 */
#include "leftovers/LeftoverActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>

#include "diskmap/FileOps.h"
#include "diskmap/Safety.h"
#include "diskmap/Search.h"
#include "leftovers/Leftovers.h"
#include "manifest/DeleteManifest.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "uninstaller/AdminTrash.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

using nlohmann::json;

// Refusal reason for a path that is missing from the last answer or from the confirming search.
constexpr std::string_view kNotFound = "not among the leftovers found";
// Names listed in the confirmation before the rest are summed up as "and N more".
constexpr std::size_t kBulletLines = 8;

// Shared by both handlers and by their queued closures; lastTerm and lastHits are set and cleared
// together on the main thread.
struct LeftoverState {
    LeftoverEnvironment environment;
    std::string lastTerm;            // as searched
    std::set<std::string> lastHits;  // paths of the last answer; main thread only
};
using StatePtr = std::shared_ptr<LeftoverState>;

// plural(1, "item") gives "1 item"; 0 and 3 give "0 items" and "3 items".
std::string plural(std::int64_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Runs on the background queue with an already normalized term; the package-ownership lambda holds
// services by reference.
std::vector<LeftoverHit> search(Services& services, const LeftoverEnvironment& environment,
                                const std::string& term) {
    LeftoverSearch search;
    search.locations = leftoverLocations(services.home, environment.systemRoot);
    search.home = services.home;
    search.uid = environment.uid;
    search.installed = installedKeys(installedApps(environment.inventory, services.tools));
    search.packageOwned = [&services](const std::vector<std::string>& paths) {
        return dpkgOwnedPaths(services.tools, paths);
    };
    return findLeftovers(term, search);
}

std::string summary(const std::string& term, std::int64_t count, std::int64_t total,
                    std::int64_t rootCount) {
    // With count 3 and rootCount 1 the note reads "Found 3 items · <bytes> · 1 need your
    // password."; when rootCount is 0 the password part is left out.
    if (count == 0) return "No leftovers found for “" + term + "”.";
    return "Found " + plural(count, "item") + " · " + formatBytes(total) +
           (rootCount >= 1 ? " · " + std::to_string(rootCount) + " need your password" : "") + ".";
}

// Groups hits by category in first-seen order; groupOf maps each category to its index in groups,
// so each hit adds its bytes to one group and to the grand total.
json leftoversAnswer(const std::string& term, const std::vector<LeftoverHit>& hits) {
    json groups = json::array();
    std::map<std::string, std::size_t> groupOf;
    std::int64_t total = 0, rootCount = 0;
    json allPaths = json::array();
    for (const auto& hit : hits) {
        auto [at, added] = groupOf.try_emplace(hit.cat, groups.size());
        if (added) groups.push_back({{"cat", hit.cat}, {"bytes", 0}, {"items", json::array()}});
        auto& group = groups[at->second];
        group["bytes"] = group["bytes"].get<std::int64_t>() + hit.bytes;
        group["items"].push_back({{"name", hit.name},
                                  {"path", hit.path},
                                  {"bytes", hit.bytes},
                                  {"root", hit.root},
                                  {"safety", hit.safety}});
        total += hit.bytes;
        if (hit.root) ++rootCount;
        allPaths.push_back(hit.path);
    }
    const auto count = static_cast<std::int64_t>(hits.size());
    return {{"term", term},
            {"groups", groups},
            {"total", total},
            {"count", count},
            {"rootCount", rootCount},
            {"allPaths", allPaths},
            {"note", summary(term, count, total, rootCount)}};
}

// ---- "daLeftovers" -------------------------------------------------------------------

void findInBackground(PageBridge& bridge, const StatePtr& state, const std::string& term) {
    // The search uses the normalized term, while the reply echoes the term as the page sent it.
    const auto t = leftoverTerm(term);
    // A too-short term also forgets the last answer, so a removal request that follows refuses
    // every path.
    if (termLength(t) < 2) {
        state->lastTerm.clear();
        state->lastHits.clear();
        bridge.postResult(
            "daLeftoversResult",
            {{"term", term}, {"groups", json::array()}, {"note", "Type at least two characters."}});
        return;
    }
    bridge.postResult("daBusy", {{"msg", "Hunting “" + term + "” leftovers…"}});
    Services& services = bridge.services();
    // The closure copies the environment and both terms, so later changes to the state do not
    // reach a search already running.
    services.queues.background([&services, state, term, t, environment = state->environment,
                                weak = bridge.weak_from_this()] {
        // The hits sit in a shared pointer so the main-thread closure copies a pointer, not the
        // list.
        auto hits = std::make_shared<std::vector<LeftoverHit>>(search(services, environment, t));
        if (const auto live = weak.lock()) {
            live->onMain([state, term, t, hits](PageBridge& b) {
                // The normalized term is what the confirming search in trashLeftovers reuses.
                state->lastTerm = t;
                state->lastHits.clear();
                for (const auto& hit : *hits) state->lastHits.insert(hit.path);
                b.postResult("daLeftoversResult", leftoversAnswer(term, *hits));
            });
        }
    });
}

// ---- "daLeftoverTrash" ---------------------------------------------------------------

struct Chosen {
    // path is in standard form; asGiven is kept for refusal messages.
    std::string path;
    std::string asGiven;
};

// Shared between the background check, the confirmation and the move, each of which holds it
// through a shared pointer.
struct Plan {
    std::string term;  // as the page sent it, for the fresh run afterwards
    std::vector<std::string> userPaths;
    std::vector<std::string> systemPaths;
    std::vector<RefusedPath> refused;
    std::int64_t total = 0;
};

// User paths come first, then system paths; with 11 paths, 8 names are listed, followed by "… and
// 3 more".
std::string confirmationText(const Plan& plan) {
    std::vector<std::string> all = plan.userPaths;
    all.insert(all.end(), plan.systemPaths.begin(), plan.systemPaths.end());
    const auto n = all.size();
    std::string text = "Reclaims " + formatBytes(plan.total) +
                       ". Everything goes to the Trash, so it's reversible until you empty it.\n\n";
    for (std::size_t i = 0; i < n && i < kBulletLines; ++i) {
        if (i > 0) text += "\n";
        text += "  • " + lastComponent(all[i]);
    }
    if (n > kBulletLines) text += "\n  • … and " + std::to_string(n - kBulletLines) + " more";
    if (!plan.systemPaths.empty()) {
        const bool one = plan.systemPaths.size() == 1;
        text += "\n\n" + std::to_string(plan.systemPaths.size()) + " " +
                (one ? "item was" : "items were") +
                " installed by a system installer — your system asks for your password ONCE to "
                "move " +
                (one ? "it" : "them all") + ".";
    }
    return text + skippedNote(plan.refused);
}

// Only items directly in one of the system folders searched.
bool directlyInSystemLocation(const std::string& path, const std::string& home,
                              const std::string& systemRoot) {
    // Locations at or under home are skipped. A path matches only when its parent is the location
    // folder itself: for folder "/L", "/L/a" passes and "/L/a/b" does not.
    for (const auto& location : leftoverLocations(home, systemRoot)) {
        if (location.folder == home || location.folder.starts_with(home + "/")) continue;
        if (parentOf(path) == location.folder && path.size() > location.folder.size() + 1) {
            return true;
        }
    }
    return false;
}

// User paths go one by one through the trash service and system paths go in one batch to
// trashAsAdministrator. The batch is limited by directlyInSystemLocation, and the counts of both
// are added for the toast.
void moveInBackground(PageBridge& bridge, const StatePtr& state, std::shared_ptr<Plan> plan) {
    bridge.postResult("daBusy", {{"msg", "Removing leftovers…"}});
    Services& services = bridge.services();
    services.queues.background(
        [&services, state, plan, environment = state->environment, weak = bridge.weak_from_this()] {
            const auto manifest = environment.manifest.empty() ? defaultManifestFile(services.home)
                                                               : environment.manifest;
            const auto now = [&] { return services.clock.now(); };
            (void)manifestAppend(manifest, namedRunHeaderLine(now(), "Leftovers", plan->term));
            std::int64_t moved = 0, freed = 0;
            for (const auto& path : plan->userPaths) {
                // Measured before the move, because the path is gone afterwards.
                const auto size = itemSize(path);
                const auto outcome = services.trash.moveToTrash(path);
                if (!outcome.ok) {
                    (void)manifestAppend(manifest,
                                         failedLine(now(), "leftovers", size, path, outcome.error));
                    continue;
                }
                (void)manifestAppend(
                    manifest, trashedLine(now(), "leftovers", size, path, outcome.trashedPath));
                ++moved;
                freed += size;
            }
            if (!plan->systemPaths.empty()) {
                std::vector<AdminTrashItem> items;
                for (const auto& path : plan->systemPaths) items.push_back({path, itemSize(path)});
                const AdminTrashContext admin{
                    services.home,
                    services.dataHome,
                    environment.uid,
                    environment.gid,
                    services.admin,
                    services.helper,
                    services.clock,
                    manifest,
                    "leftovers-admin",
                    [home = services.home, root = environment.systemRoot](const std::string& path) {
                        return directlyInSystemLocation(path, home, root);
                    }};
                const auto report = trashAsAdministrator(admin, items);
                moved += report.moved;
                freed += report.bytes;
            }
            if (const auto live = weak.lock()) {
                live->onMain([state, plan, moved, freed](PageBridge& b) {
                    b.services().desktop.toast("Moved " + plural(moved, "leftover") +
                                               " to the Trash — " + formatBytes(freed) +
                                               " reclaimable.");
                    // Uses the term as the page sent it; findInBackground normalizes it again.
                    findInBackground(b, state, plan->term);
                });
            }
        });
}

// Sorts the chosen paths that a fresh search still finds into the user's own and
// others', and measures them: walking a large folder is no main-thread work.
void planMoves(Plan& plan, const std::vector<Chosen>& chosen, const std::set<std::string>& fresh,
               uid_t uid) {
    // A path the confirming search no longer finds is refused. A path that has vanished is dropped
    // without a refusal and is not counted.
    for (const auto& item : chosen) {
        if (!fresh.contains(item.path)) {
            plan.refused.push_back({item.asGiven, std::string(kNotFound)});
            continue;
        }
        if (!pathExists(item.path)) continue;
        plan.total += itemSize(item.path);
        struct stat info {};
        // A path owned by another uid goes to the administrator batch; if lstat fails, the path
        // stays with the user's own.
        const bool theirs = ::lstat(item.path.c_str(), &info) == 0 && info.st_uid != uid;
        (theirs ? plan.systemPaths : plan.userPaths).push_back(item.path);
    }
}

// Asks before the planned paths are moved.
void confirmAndMove(PageBridge& bridge, const StatePtr& state, std::shared_ptr<Plan> plan) {
    Services& services = bridge.services();
    const auto n = static_cast<std::int64_t>(plan->userPaths.size() + plan->systemPaths.size());
    // With nothing to move, the busy note is cleared and the list refreshed, and the toast appears
    // only when something was refused.
    if (n == 0) {
        bridge.postResult("daBusy", {{"msg", ""}});
        findInBackground(bridge, state, plan->term);
        if (!plan->refused.empty()) services.desktop.toast("Nothing could be removed.");
        return;
    }
    AlertRequest alert;
    alert.style = AlertStyle::warning;
    alert.message = "Move " + plural(n, "leftover") + " to the Trash?";
    alert.informative = confirmationText(*plan);
    alert.buttons = {"Move to Trash", "Cancel"};
    // Index 0 is "Move to Trash"; any other answer cancels the move and refreshes the list.
    if (services.alerts.ask(alert) != 0) {
        bridge.postResult("daBusy", {{"msg", ""}});
        findInBackground(bridge, state, plan->term);
        return;
    }
    moveInBackground(bridge, state, std::move(plan));
}

void trashLeftovers(PageBridge& bridge, const Payload& payload, const StatePtr& state) {
    Services& services = bridge.services();
    auto plan = std::make_shared<Plan>();
    plan->term = payload.string("term", "");
    // Ownership is not checked here because planMoves sorts paths by owner later.
    const auto screening = screenForRemoval(payload.stringList("paths"), false, services.home);
    plan->refused = screening.refused;
    std::vector<Chosen> chosen;
    std::set<std::string> named;
    for (std::size_t i = 0; i < screening.allowed.size(); ++i) {
        const auto& path = screening.allowed[i];
        // A duplicate path is skipped silently after its first appearance.
        if (!named.insert(path).second) continue;
        // allowedAsGiven is parallel to allowed, so index i gives back the text the page sent.
        if (!state->lastHits.contains(path)) {
            plan->refused.push_back({screening.allowedAsGiven[i], std::string(kNotFound)});
            continue;
        }
        chosen.push_back({path, screening.allowedAsGiven[i]});
    }
    // Here the toast appears even when the page sent no paths.
    if (chosen.empty()) {
        bridge.postResult("daBusy", {{"msg", ""}});
        findInBackground(bridge, state, plan->term);
        services.desktop.toast("Nothing could be removed.");
        return;
    }
    // The page's list may be old: what is moved must still be a leftover now.
    bridge.postResult("daBusy", {{"msg", "Checking the leftovers again…"}});
    // lastTerm is captured now; it cannot be empty here, because a non-empty lastHits is only ever
    // set together with it.
    services.queues.background([&services, state, plan, chosen, term = state->lastTerm,
                                environment = state->environment, weak = bridge.weak_from_this()] {
        std::set<std::string> fresh;
        for (const auto& hit : search(services, environment, term)) fresh.insert(hit.path);
        planMoves(*plan, chosen, fresh, environment.uid);
        if (const auto live = weak.lock()) {
            live->onMain([state, plan](PageBridge& b) { confirmAndMove(b, state, plan); });
        }
    });
}

}  // namespace

// Only uid, gid and inventory are filled; the empty manifest field later falls back to the default
// manifest file.
LeftoverEnvironment productLeftoverEnvironment(const Services& services) {
    LeftoverEnvironment environment;
    environment.uid = ::getuid();
    environment.gid = ::getgid();
    environment.inventory = productInventoryRoots(services.home, services.dataHome);
    return environment;
}

// Both handlers share one state, so a removal checks against the answer of the latest search.
void registerLeftoverActions(PageBridge& bridge, LeftoverEnvironment environment) {
    auto state = std::make_shared<LeftoverState>();
    state->environment = std::move(environment);
    bridge.handle("daLeftovers", [state](PageBridge& b, const Payload& p) {
        findInBackground(b, state, p.string("term", ""));
    });
    bridge.handle("daLeftoverTrash",
                  [state](PageBridge& b, const Payload& p) { trashLeftovers(b, p, state); });
}

void registerLeftoverActions(PageBridge& bridge) {
    registerLeftoverActions(bridge, productLeftoverEnvironment(bridge.services()));
}

}  // namespace qb
