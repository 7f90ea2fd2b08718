/*
 * Connects the page's "scan" and "clean" messages to the cleanup engine through one shared
 * TidyState. A scan runs on the background queue and builds a ScanList. It then hops to the main
 * thread, where publishScan stores the list as lastScan and posts "scanResult". A clean picks
 * groups out of lastScan by category name and asks for confirmation. It then splits them into
 * ordinary groups and administrator paths, runs both on the destructive queue, and posts
 * "cleanResult" back on the main thread. `cleaning` marks the list a clean is using, so a second
 * clean of that list finds nothing to select. finishClean clears that mark, and drops lastScan
 * only if no newer scan has replaced it.
 */
#include "tidy/TidyActions.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "platform/Privacy.h"
#include "platform/Volume.h"
#include "shell/Preferences.h"
#include "tidy/CleanEngine.h"
#include "tidy/DeepClean.h"
#include "tidy/Languages.h"
#include "tidy/Scan.h"
#include "tidy/TidyAnswers.h"

namespace qb {
namespace {

// The cleanup's state, shared by its handlers. `lastScan` and `cleaning` are
// touched on the main thread only; the environment never changes; the seal
// cache locks itself.
struct TidyState {
    // `seals` takes its file from `env`, which is declared first and so is already built here;
    // declaring `seals` above `env` would read the environment before it exists.
    explicit TidyState(TidyEnvironment environment)
        : env(std::move(environment)), seals(env.roots.sealCacheFile()) {}

    const TidyEnvironment env;
    SealCache seals;
    ScanHandle lastScan;                 // the groups a "clean" refers to
    const ScanList* cleaning = nullptr;  // the list a clean is working on right now
};

using StatePtr = std::shared_ptr<TidyState>;

// The "cleanResult" of a clean that did nothing: the cancelled flag plus the home volume's current
// free space.
nlohmann::json cancelledAnswer(const Services& services) {
    return {{"cancelled", true}, {"free", freeSpace(services.home)}};
}

// Runs on the main thread. Granting Full Disk Access clears the banner's dismissal, so if access
// is lost later the banner counts as not dismissed again.
void publishScan(PageBridge& bridge, TidyState& state, ScanHandle groups, VolumeCapacity space) {
    state.lastScan = groups;
    auto& defaults = bridge.services().defaults;
    const bool fda = hasFullDiskAccess();
    if (fda) defaults.setBool(prefs::kFDABannerDismissed, false);
    bridge.postResult("scanResult",
                      scanResultJSON(*groups, space, fda, prefs::fdaBannerDismissed(defaults)));
}

// The admin choice is saved as the deep-clean preference before the scan starts. The worker keeps
// `state` alive through its shared pointer but holds the bridge only weakly.
void scan(PageBridge& bridge, const Payload& payload, const StatePtr& state) {
    const bool admin = payload.boolean("admin", false);
    auto& services = bridge.services();
    services.defaults.setBool(prefs::kDeepClean, admin);
    services.queues.background([state, admin, weak = bridge.weak_from_this()] {
        auto groups =
            std::make_shared<ScanList>(runScan(ScanContext{state->env, state->seals}, admin));
        // A bridge destroyed during the scan drops the result, and lastScan keeps its old value.
        const auto live = weak.lock();
        if (!live) return;
        const auto space = diskSpace(live->services().home);
        live->onMain(
            [state, groups, space](PageBridge& b) { publishScan(b, *state, groups, space); });
    });
}

// What is already in the Trash is deleted for good, never moved there again:
// the question says so apart from what goes to the Trash.
std::string cleanQuestion(const std::vector<TidyGroup>& selection, std::int64_t total, bool trash) {
    if (!trash) return "Permanently clean " + formatBytes(total) + "?";
    // Example: with 5 GB selected in Trash mode, 2 GB of it in the trash category, the question
    // moves 3 GB and permanently deletes the 2 GB.
    std::int64_t alreadyTrashed = 0;
    for (const auto& group : selection) {
        if (group.id == CategoryId::trash) alreadyTrashed += group.totalBytes();
    }
    if (alreadyTrashed == 0) return "Move " + formatBytes(total) + " to the Trash?";
    const auto inTrash = formatBytes(alreadyTrashed) + " already in the Trash";
    if (alreadyTrashed == total) return "Permanently delete " + inTrash + "?";
    return "Move " + formatBytes(total - alreadyTrashed) + " to the Trash and permanently delete " +
           inTrash + "?";
}

AlertRequest cleanConfirmation(const std::vector<TidyGroup>& selection, std::int64_t total,
                               bool trash) {
    AlertRequest alert;
    alert.style = AlertStyle::warning;
    alert.message = cleanQuestion(selection, total, trash);
    for (const auto& group : selection) {
        // One line per selected group, with no leading newline before the first.
        if (!alert.informative.empty()) alert.informative += "\n";
        alert.informative += "• " + group.title + " — " + formatBytes(group.totalBytes());
    }
    alert.informative +=
        "\n\nEvery item is logged before it's touched, through the same engine as the native "
        "Tidy pane.";
    if (!trash)
        alert.informative += "\n\n⚠️ Move to the Trash is OFF — these are removed for good.";
    if (std::any_of(selection.begin(), selection.end(),
                    [](const TidyGroup& group) { return isAdminCategory(group.id); })) {
        alert.informative += std::string("\n\n") + kPasswordPromptNote;
    }
    // The order matters: clean() treats only index 0, "Clean", as consent.
    alert.buttons = {"Clean", "Cancel"};
    return alert;
}

// The categories the page chose; a name no category has chooses nothing.
std::vector<CategoryId> chosenCategories(const Payload& payload) {
    std::vector<CategoryId> ids;
    for (const auto& name : payload.stringList("ids")) {
        if (const auto* category = findCategory(name)) ids.push_back(category->id);
    }
    return ids;
}

// Marks the chosen groups and returns copies of those with something to clean.
std::vector<TidyGroup> selectGroups(TidyState& state, const std::vector<CategoryId>& ids) {
    std::vector<TidyGroup> selection;
    // A list another clean is already working on has nothing left to offer.
    if (!state.lastScan || state.cleaning == state.lastScan.get()) return selection;
    for (auto& group : *state.lastScan) {
        // Every group in the stored scan is switched on or off, not only the chosen ones. Chosen
        // groups with no items are marked but not returned.
        group.on = std::find(ids.begin(), ids.end(), group.id) != ids.end();
        if (group.on && !group.items.empty()) selection.push_back(group);
    }
    return selection;
}

// What a confirmed clean carries to the worker. Administrator categories are reduced to their item
// paths, `stamp` is the confirmation time in whole seconds, and `freeBefore` feeds the freed
// figure when nothing goes to the Trash.
struct CleanPlan {
    std::vector<TidyGroup> ordinary;
    std::vector<std::string> adminPaths;
    bool trash = true;
    std::string stamp;
    std::int64_t freeBefore = 0;
};

// The administrator categories in one script. It runs on the clean's worker:
// the password prompt is the system's own window, so ours stays responsive.
std::optional<std::string> cleanAdminPaths(Services& services, const TidyState& state,
                                           const CleanPlan& plan) {
    // Without administrator paths there is no script and no password prompt, and the answer
    // carries no "adminMsg".
    if (plan.adminPaths.empty()) return std::nullopt;
    const DeepCleanContext context{state.env.roots, services.admin, services.clock,
                                   prefs::deepClean(services.defaults)};
    // In Trash mode the items are quarantined under the clean's stamp; otherwise they are deleted.
    const auto result = plan.trash ? quarantineDeepItems(context, plan.adminPaths, plan.stamp)
                                   : deleteDeepItems(context, plan.adminPaths);
    return result.message;
}

void finishClean(PageBridge& bridge, TidyState& state, const ScanHandle& scan,
                 const CleanPlan& plan, CleanTally tally,
                 const std::optional<std::string>& adminMessage) {
    auto& services = bridge.services();
    const auto freeAfter = freeSpace(services.home);
    // With the Trash off, "freed" is the measured rise in free space, floored at zero. For
    // example, 10 GB before and 9.8 GB after gives 0, not a negative number.
    nlohmann::json answer{
        {"freed",
         plan.trash ? tally.freed : std::max<std::int64_t>(0, freeAfter - plan.freeBefore)},
        {"failed", tally.failed},
        {"trash", plan.trash},
        {"free", freeAfter}};
    if (plan.trash && tally.deleted > 0) answer["deleted"] = tally.deleted;
    if (!tally.leftAlone.empty()) answer["leftAlone"] = leftAloneJSON(tally.leftAlone);
    if (adminMessage) answer["adminMsg"] = *adminMessage;
    bridge.postResult("cleanResult", answer);
    // A scan that finished meanwhile is newer than what was cleaned: keep it.
    if (state.lastScan == scan) state.lastScan.reset();
    // Cleared only if it still points at this clean's list.
    if (state.cleaning == scan.get()) state.cleaning = nullptr;
}

void clean(PageBridge& bridge, const Payload& payload, const StatePtr& state) {
    auto& services = bridge.services();
    const bool trash = payload.boolean("trash", true);
    const auto selection = selectGroups(*state, chosenCategories(payload));
    std::int64_t total = 0;
    for (const auto& group : selection) total += group.totalBytes();
    // Nothing chosen, or only empty groups, ends the clean without any dialog.
    if (total <= 0) {
        bridge.postResult("cleanResult", cancelledAnswer(services));
        return;
    }
    // Saved before the dialog, so a cancelled clean still remembers the Trash choice.
    services.defaults.setBool(prefs::kTrashAll, trash);
    if (services.alerts.ask(cleanConfirmation(selection, total, trash)) != 0) {
        bridge.postResult("cleanResult", cancelledAnswer(services));
        return;
    }
    auto plan = std::make_shared<CleanPlan>();
    plan->trash = trash;
    for (const auto& group : selection) {
        if (!isAdminCategory(group.id)) {
            plan->ordinary.push_back(group);
            continue;
        }
        // Administrator groups pass on only their paths. Their sizes appear in the dialog but do
        // not travel to the worker.
        for (const auto& item : group.items) plan->adminPaths.push_back(item.path);
    }
    const auto now = std::chrono::system_clock::to_time_t(services.clock.now());
    plan->stamp = std::to_string(static_cast<long long>(now));
    // Measured on the main thread before the worker starts, so every change the clean makes falls
    // after it.
    plan->freeBefore = freeSpace(services.home);
    const auto scan = state->lastScan;
    // Set before queuing, so a "clean" arriving before this one finishes gets an empty selection
    // from selectGroups.
    state->cleaning = scan.get();
    services.queues.destructive([state, scan, plan, weak = bridge.weak_from_this()] {
        // The clean runs to its end even if the window closes: its manifest must be whole.
        const auto live = weak.lock();
        if (!live) return;
        auto& effects = live->services();
        const CleanContext context{state->env, state->seals, effects.trash, effects.clock};
        // Ordinary groups are cleaned first, then the administrator script runs on the same
        // worker.
        const auto tally = cleanEngine(context, plan->ordinary, plan->trash);
        const auto adminMessage = cleanAdminPaths(effects, *state, *plan);
        // The tally and the admin message are copied into the main-thread task that reports them.
        live->onMain([state, scan, plan, tally, adminMessage](PageBridge& b) {
            finishClean(b, *state, scan, *plan, tally, adminMessage);
        });
    });
}

}  // namespace

// Both handlers share one TidyState, so a clean sees the list of the latest scan and the same seal
// cache.
void registerTidyActions(PageBridge& bridge, TidyEnvironment environment) {
    const auto state = std::make_shared<TidyState>(std::move(environment));
    bridge.handle("scan", [state](PageBridge& b, const Payload& p) { scan(b, p, state); });
    bridge.handle("clean", [state](PageBridge& b, const Payload& p) { clean(b, p, state); });
}

void registerTidyActions(PageBridge& bridge) {
    auto& services = bridge.services();
    auto& tools = services.tools;
    // `tools` is captured by reference, so the bridge's services must outlive the environment
    // whenever the locales are read.
    registerTidyActions(bridge, productEnvironment(services.home, services.dataHome, [&tools] {
                            return readInstalledLocales(tools);
                        }));
}

}  // namespace qb
