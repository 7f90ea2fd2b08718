/*
 * Builds the updates panel's JSON from the system and Homebrew health results and connects the
 * page's actions to it. registerUpdatesActions makes one immutable UpdatesState that all handlers
 * share. "appupdates" rebuilds the panel in the background. brewUpgrade and brewRollback go
 * through brewJob, which posts a busy note, runs the Homebrew work off the main thread, rebuilds
 * the panel, then delivers notice and panel on the main thread. Each rebuild looks for brew again
 * and reruns every check.
 */
#include "panels/updates/UpdatesActions.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace qb {
namespace {

using nlohmann::json;
using namespace updates;

// Caps the rows placed in "items"; "count" still carries the full number.
constexpr std::size_t kRowLimit = 80;

const char* badgeKind(HealthStatus status) {
    switch (status) {
        case HealthStatus::checking:
            return "muted";
        case HealthStatus::ok:
            return "ok";
        case HealthStatus::attention:
            return "warn";
        case HealthStatus::error:
            return "alert";
    }
    // Reached only for a value outside the four named statuses.
    return "muted";
}

json section(const std::string& title, const HealthResult& result,
             const std::optional<json>& act = std::nullopt) {
    // The hint is the headline alone, or "headline — hint" when a hint exists. "empty" always
    // holds the headline.
    json out{{"title", title},
             {"hint", result.hint ? result.headline + " — " + *result.hint : result.headline},
             {"empty", result.headline}};
    if (!result.detail.empty()) {
        out["count"] = result.detail.size();
        json items = json::array();
        for (std::size_t i = 0; i < result.detail.size() && i < kRowLimit; ++i) {
            const auto& line = result.detail[i];
            // A row without a source, as in Homebrew's list, is badged "update". The badge kind
            // comes from the whole result's status, so it is the same for every row.
            json row{{"name", line.name},
                     {"badge",
                      {{"text", line.source.empty() ? "update" : line.source},
                       {"kind", badgeKind(result.status)}}}};
            if (!line.note.empty()) row["detail"] = line.note;
            items.push_back(std::move(row));
        }
        out["items"] = std::move(items);
    } else {
        // "items" is always an array, possibly empty, so updatesPanel can loop over it without a
        // check.
        out["items"] = json::array();
    }
    if (act) out["act"] = *act;
    return out;
}

struct UpdatesState {
    UpdatesSetup setup;
};
using StatePtr = std::shared_ptr<const UpdatesState>;

// findBrew runs on every call, so Homebrew installed or removed while the page is open is noticed
// at the next rebuild.
BrewContext contextFor(Services& services, const UpdatesState& state) {
    return {services.tools, services.clock, findBrew(state.setup.brewCandidates),
            state.setup.recordFile};
}

json currentPanel(Services& services, const UpdatesState& state) {
    const auto context = contextFor(services, state);
    return updatesPanel(checkSystemUpdates(services.tools, state.setup.systemTools),
                        checkBrewOutdated(context), rollbackAvailable(state.setup.recordFile));
}

std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Both Homebrew actions: a busy note first, the work in the background, then
// the notice and a rebuilt panel.
void brewJob(PageBridge& bridge, const StatePtr& state, std::string busy,
             std::function<BrewNotice(const BrewContext&)> work) {
    bridge.postResult("updateBusy", {{"msg", busy}});
    bridge.services().queues.background(
        [weak = bridge.weak_from_this(), state, work = std::move(work)] {
            const auto strong = weak.lock();
            if (!strong) return;
            auto& services = strong->services();
            auto notice = work(contextFor(services, *state));
            auto panel = currentPanel(services, *state);
            strong->onMain([notice = std::move(notice), panel = std::move(panel)](PageBridge& b) {
                b.services().desktop.toast(notice.text);
                b.postResult("updatesResult", panel);
                b.postResult("maintResult",
                             {{"job", "appupdates"}, {"ok", notice.ok}, {"msg", notice.text}});
            });
        });
}

void upgrade(PageBridge& bridge, const Payload& payload, const StatePtr& state) {
    // An empty list means upgrade everything outdated, and the busy text says so.
    const auto names = payload.stringList("names");
    const auto busy = names.empty() ? std::string("Updating all Homebrew packages…")
                                    : "Updating " + plural(names.size(), "package") + "…";
    brewJob(bridge, state, busy,
            [names](const BrewContext& context) { return upgradeBrew(context, names); });
}

void rollback(PageBridge& bridge, const StatePtr& state) {
    brewJob(bridge, state, "Rolling back…", rollbackBrew);
}

// Only targets from the fixed table; whatever else the page sends opens nothing.
void openSoftware(PageBridge& bridge, const Payload& payload) {
    // Any target other than "updates" does nothing.
    if (payload.string("target") != "updates") return;
    auto& desktop = bridge.services().desktop;
    // The first centre that starts ends the search; the toast appears only if none starts.
    for (const auto& centre : softwareCentres())
        if (desktop.startDetached(centre.path, centre.args)) return;
    desktop.toast("No software centre found — install GNOME Software or Discover.");
}

std::string stateHome(const std::string& home) {
    // Only an absolute XDG_STATE_HOME is used; unset, empty or relative values fall back, e.g.
    // "/home/a" → "/home/a/.local/state".
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    return home + "/.local/state";
}

}  // namespace

const std::vector<SoftwareCentre>& softwareCentres() {
    static const std::vector<SoftwareCentre> centres{
        {"/usr/bin/gnome-software", {"--mode=updates"}},
        {"/usr/bin/plasma-discover", {"--mode", "update"}},
    };
    return centres;
}

json updatesPanel(const HealthResult& system, const HealthResult& brew, bool rollback) {
    auto systemSection = section("System packages, Flatpak & Snap", system,
                                 json{{"label", "Open Software"}, {"software", "updates"}});
    auto brewSection = section("Homebrew packages", brew);
    // Per-row "Update" buttons and "Update all" appear only when Homebrew reports attention. Rows
    // past kRowLimit are not in "items", so they get no button, and the hint counts every outdated
    // package from detail.size().
    if (brew.status == HealthStatus::attention) {
        for (auto& row : brewSection["items"])
            row["acts"] = json::array({{{"label", "Update"}, {"brewOne", row["name"]}}});
        brewSection["act"] = {{"label", "Update all"}, {"brewAll", true}};
        brewSection["hint"] = "Homebrew is yours — updating needs no password. " +
                              std::to_string(brew.detail.size()) + " out of date.";
    }
    if (rollback)
        brewSection["act2"] = {
            {"label", "Roll back last update"}, {"brewRollback", true}, {"ghost", true}};

    // Attention in either section comes first, then both ok. Anything else, such as an error or a
    // check still running, gets the neutral text.
    const bool attention =
        system.status == HealthStatus::attention || brew.status == HealthStatus::attention;
    const bool allOk = system.status == HealthStatus::ok && brew.status == HealthStatus::ok;
    json meta = json::array({"System updates install in the Software app — some need a restart.",
                             "Homebrew updates install right here, no password needed."});
    if (rollback)
        meta.push_back("Roll back is available until Homebrew next cleans up old versions.");
    return {{"title", "App & system updates"},
            {"sub", attention ? "Updates available"
                    : allOk   ? "Everything up to date"
                              : "Checked system packages, Flatpak, Snap and Homebrew"},
            {"icon", "update"},
            {"sections", json::array({systemSection, brewSection})},
            {"meta", meta}};
}

UpdatesSetup defaultUpdatesSetup(const std::string& home) {
    // With no XDG_STATE_HOME and home "/home/a" this gives
    // "/home/a/.local/state/quenbrix/brew-rollback.json".
    return {SystemTools{}, brewCandidates(home), stateHome(home) + "/quenbrix/brew-rollback.json"};
}

void registerUpdatesActions(PageBridge& bridge, UpdatesSetup setup) {
    // The state is const and shared, so background jobs read it at the same time without any of
    // them changing it.
    const auto state = std::make_shared<const UpdatesState>(UpdatesState{std::move(setup)});
    bridge.handleJob("appupdates", [state](PageBridge& b, const Payload&) {
        b.answerInBackground("updatesResult", [weak = b.weak_from_this(), state] {
            const auto strong = weak.lock();
            // When the bridge has gone the background task throws instead of returning a panel.
            if (!strong) throw std::runtime_error("the bridge has gone");
            return currentPanel(strong->services(), *state);
        });
    });
    bridge.handle("brewUpgrade",
                  [state](PageBridge& b, const Payload& payload) { upgrade(b, payload, state); });
    bridge.handle("brewRollback", [state](PageBridge& b, const Payload&) { rollback(b, state); });
    bridge.handle("openSoftware", openSoftware);
}

void registerUpdatesActions(PageBridge& bridge) {
    registerUpdatesActions(bridge, defaultUpdatesSetup(bridge.services().home));
}

}  // namespace qb
