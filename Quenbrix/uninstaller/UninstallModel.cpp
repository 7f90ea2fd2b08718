/*
 * Holds the uninstaller screen's state and turns it into an UninstallerView. The slow work runs on
 * the background queue: listing installed apps, measuring one app's sizes, and planning a removal.
 * Each job works on copies of what it needs and hands its result back through onMain, which drops
 * the result if the model is gone. A removal goes in order: moveToTrash gathers a Plan,
 * confirmAndRun shows the warning and starts removeApps on the destructive queue, and finish posts
 * the toast and reloads the list. busy_ blocks a second removal until finish or a cancel clears
 * it.
 */
#include "uninstaller/UninstallModel.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

std::string lower(std::string text) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string plural(std::size_t count, const std::string& word) {
    // Example: plural(1, "app") gives "1 app" and plural(0, "app") gives "0 apps".
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

std::string quoted(const std::string& name) {
    return "“" + name + "”";
}

std::string join(const std::vector<std::string>& words, const std::string& separator) {
    std::string text;
    // The separator is added only once text is non-empty, so ["a", "b"] with ", " gives "a, b"
    // with no leading separator.
    for (const auto& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

std::string rowDetail(const AppInfo& app) {
    std::string detail = app.source == "local" ? "local" : app.source;
    // Example: an apt app at version 1.2 shows "apt · 1.2".
    if (!app.version.empty()) detail += " · " + app.version;
    return detail;
}

std::string origin(const AppInfo& app) {
    if (app.source == "apt") return "apt package " + app.package;
    if (app.source == "flatpak") return "Flatpak " + app.package;
    if (app.source == "snap") return "snap " + app.package;
    // Local apps have no package origin and get "".
    return "";
}

}  // namespace

// What one confirmation is about, gathered off the main thread.
struct UninstallModel::Plan {
    std::vector<RemovalRequest> requests;
    std::vector<std::string> extraPackages;  // removed along with the chosen ones
    std::vector<std::string> refusals;       // why a package can't be removed
    // Count of requested apps found running when the plan was made.
    std::size_t running = 0;
    // Total data items across all requests, which is zero when data isn't included.
    std::size_t dataItems = 0;
    // Fixed when the plan is made, from the checkbox and whether the view enabled it.
    bool includeData = false;
};

// Binds the environment to the real machine: the current user's IDs, /proc, the real size
// function, and a real sleep.
UninstallerEnvironment productUninstallerEnvironment(const Services& services) {
    UninstallerEnvironment env;
    env.inventory = productInventoryRoots(services.home, services.dataHome);
    env.data = productDataRoots(services.home);
    env.uid = ::getuid();
    env.gid = ::getgid();
    env.running = std::make_shared<SystemRunningApps>("/proc", services.tools, env.uid);
    env.itemSize = [](const std::string& path) { return itemSize(path); };
    env.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return env;
}

std::shared_ptr<UninstallModel> UninstallModel::create(Services& services,
                                                       UninstallerEnvironment env) {
    // The queued steps use weak_from_this, which needs the model to be owned by a shared_ptr from
    // the start.
    return std::shared_ptr<UninstallModel>(new UninstallModel(services, std::move(env)));
}

void UninstallModel::changed() {
    if (listener_) listener_();
}

void UninstallModel::onMain(std::function<void(UninstallModel&)> step) {
    services_.queues.main([weak = weak_from_this(), step = std::move(step)] {
        // If the model is destroyed before the step runs, the step is skipped.
        if (const auto model = weak.lock()) step(*model);
    });
}

void UninstallModel::open() {
    // The loading state shows only while the list is empty, so a reload keeps the old list visible
    // until the new one arrives.
    loading_ = apps_.empty();
    changed();
    services_.queues.background(
        [weak = weak_from_this(), roots = env_.inventory, &tools = services_.tools] {
            auto apps = std::make_shared<std::vector<AppInfo>>(installedApps(roots, tools));
            const auto model = weak.lock();
            if (!model) return;
            model->onMain([apps](UninstallModel& m) {
                m.apps_ = std::move(*apps);
                m.loading_ = false;
                // Keep only choices that still exist.
                std::erase_if(m.selected_, [&m](const std::string& id) { return !m.find(id); });
                m.changed();
            });
        });
}

void UninstallModel::setQuery(const std::string& text) {
    query_ = lower(text);
    changed();
}

void UninstallModel::select(const std::vector<std::string>& ids) {
    selected_.clear();
    for (const auto& id : ids) {
        // Drops unknown ids and duplicates and keeps the order given.
        if (find(id) && std::find(selected_.begin(), selected_.end(), id) == selected_.end()) {
            selected_.push_back(id);
        }
    }
    // Only a single selection is measured, because the view shows no sizes for several apps.
    if (selected_.size() == 1) measure(*find(selected_[0]));
    changed();
}

void UninstallModel::setIncludeData(bool on) {
    includeData_ = on;
    changed();
}

const AppInfo* UninstallModel::find(const std::string& id) const {
    for (const auto& app : apps_) {
        if (app.path == id) return &app;
    }
    return nullptr;
}

void UninstallModel::measure(const AppInfo& app) {
    // Skips apps already measured or being measured, so selecting an app again starts no second
    // job.
    if (sizes_.contains(app.path) || sizing_.contains(app.path)) return;
    sizing_.insert(app.path);
    // The app, the app list and the environment are copied, so the job reads nothing from the
    // model itself.
    services_.queues.background([weak = weak_from_this(), app, apps = apps_, env = env_] {
        Sizes sizes;
        for (const auto& file : app.files) sizes.app += env.itemSize(file);
        sizes.data = appData(app, apps, env.data);
        for (const auto& item : sizes.data) sizes.dataBytes += env.itemSize(item);
        const auto model = weak.lock();
        if (!model) return;
        model->onMain([id = app.path, sizes](UninstallModel& m) {
            // sizing_ and sizes_ change together on the main thread, so the view goes straight
            // from "Measuring…" to the numbers.
            m.sizing_.erase(id);
            m.sizes_[id] = sizes;
            m.changed();
        });
    });
}

UninstallerView UninstallModel::view() const {
    UninstallerView view;
    view.loading = loading_;
    view.busy = busy_;
    view.selected = selected_;
    view.dataOn = includeData_;
    for (const auto& app : apps_) {
        // query_ is already lowercase. A row shows when its name or bundle ID contains the query,
        // and an empty query shows every app.
        if (!query_.empty() && lower(app.name).find(query_) == std::string::npos &&
            lower(app.bundleID).find(query_) == std::string::npos) {
            continue;
        }
        view.rows.push_back({app.path, app.name, rowDetail(app)});
    }
    // Example: a query matching 3 of 40 apps gives "MATCHES · 3 OF 40", and no query gives
    // "INSTALLED APPS · 40".
    view.listHead = query_.empty() ? "INSTALLED APPS · " + std::to_string(apps_.size())
                                   : "MATCHES · " + std::to_string(view.rows.size()) + " OF " +
                                         std::to_string(apps_.size());
    if (selected_.empty()) {
        view.detailIcon = "edit-select-all-symbolic";
        view.detailTitle = "Select an app";
        view.detailInfo = plural(apps_.size(), "app") + " · Ctrl-click to select several";
        view.dataTitle = "Also remove app data & settings";
    } else if (selected_.size() > 1) {
        view.detailIcon = "view-app-grid-symbolic";
        view.detailTitle = std::to_string(selected_.size()) + " apps selected";
        view.detailInfo =
            "Apps and their data are measured one at a time — select one to see its sizes";
        view.dataTitle = "Also remove app data & settings (for all)";
        // With several apps the box is offered without sizes, and data is looked up per app when
        // the plan is made.
        view.dataEnabled = !busy_;
    } else {
        // select, open and finish keep selected_ to apps that exist, so find is not null here.
        const auto* app = find(selected_[0]);
        view.detailIcon = app->icon.empty() ? "application-x-executable" : app->icon;
        view.detailTitle = app->name;
        const auto sizes = sizes_.find(app->path);
        if (sizes == sizes_.end()) {
            view.detailInfo = "Measuring…";
            view.dataTitle = "Also remove app data & settings";
        } else {
            const auto& s = sizes->second;
            // Local apps show the size of their own files, and packaged apps show where they came
            // from instead.
            view.detailInfo = app->source == "local" ? "App " + formatBytes(s.app) : origin(*app);
            if (s.data.empty()) {
                view.detailInfo += "  ·  no extra data found";
                view.dataTitle = "Also remove app data & settings (none found)";
            } else {
                view.detailInfo +=
                    "  ·  " + plural(s.data.size(), "data item") + " " + formatBytes(s.dataBytes);
                view.dataTitle = "Also remove app data & settings (" +
                                 plural(s.data.size(), "item") + " · " + formatBytes(s.dataBytes) +
                                 ")";
                // For one app the data box is enabled only once measured data exists.
                view.dataEnabled = !busy_;
            }
        }
    }
    view.moveEnabled = !busy_ && !loading_ && !selected_.empty();
    return view;
}

void UninstallModel::moveToTrash() {
    if (busy_ || selected_.empty()) return;
    // One selected app whose sizes are known offers the box only when it has data.
    const auto shown = view();
    // Data is removed only when the current view offers the box, so a single app that is still
    // measuring or has no data gets none.
    const bool includeData = includeData_ && shown.dataEnabled;
    auto plan = std::make_shared<Plan>();
    plan->includeData = includeData;
    for (const auto& id : selected_) plan->requests.push_back({*find(id), {}});
    // Set before the background work, so a second click returns at the top.
    busy_ = true;
    changed();
    services_.queues.background([weak = weak_from_this(), plan, apps = apps_, env = env_,
                                 &tools = services_.tools] {
        for (auto& request : plan->requests) {
            const auto& app = request.app;
            if (plan->includeData) request.data = appData(app, apps, env.data);
            plan->dataItems += request.data.size();
            if (env.running && env.running->isRunning(app)) ++plan->running;
            // Only apt packages are previewed; apps from other sources go straight to
            // confirmation.
            if (app.source != "apt") continue;
            const auto preview = previewAptRemoval(tools, app.package);
            if (!preview.ok) {
                plan->refusals.push_back("Couldn't remove " + quoted(app.name) + " — " +
                                         preview.error);
            } else if (!preview.essential.empty()) {
                plan->refusals.push_back("Couldn't remove " + quoted(app.name) +
                                         " — it would remove essential system packages (" +
                                         join(preview.essential, ", ") + ")");
            }
            for (const auto& package : preview.removed) {
                // Neither the package as asked nor its name before any ':' counts as extra (e.g.
                // "foo:amd64" and "foo"). Every other package is listed once across all requests.
                const auto bare = app.package.substr(0, app.package.find(':'));
                if (package != app.package && package != bare &&
                    std::find(plan->extraPackages.begin(), plan->extraPackages.end(), package) ==
                        plan->extraPackages.end()) {
                    plan->extraPackages.push_back(package);
                }
            }
        }
        if (const auto model = weak.lock()) {
            model->onMain([plan](UninstallModel& m) { m.confirmAndRun(plan); });
        }
    });
}

void UninstallModel::confirmAndRun(std::shared_ptr<Plan> plan) {
    // Only the first refusal is shown, and finish still clears the selection and reloads.
    if (!plan->refusals.empty()) {
        finish(plan->refusals.front());
        return;
    }
    const auto& requests = plan->requests;
    const bool one = requests.size() == 1;
    const bool allLocal = std::all_of(requests.begin(), requests.end(),
                                      [](const auto& r) { return r.app.source == "local"; });
    AlertRequest alert;
    alert.style = AlertStyle::warning;
    const auto count = std::to_string(requests.size());
    if (allLocal) {
        alert.message = one ? "Move " + quoted(requests[0].app.name) + " to the Trash?"
                            : "Move " + count + " apps to the Trash?";
        alert.buttons = {one ? "Move to Trash" : "Move " + count + " to Trash", "Cancel"};
    } else {
        alert.message =
            one ? "Remove " + quoted(requests[0].app.name) + "?" : "Remove " + count + " apps?";
        alert.buttons = {one ? "Remove" : "Remove " + count, "Cancel"};
    }
    if (!one) {
        std::vector<std::string> names;
        // Lists at most 8 names, then ", …". The blank line after the names separates them from
        // the text that follows.
        for (std::size_t i = 0; i < requests.size() && i < 8; ++i)
            names.push_back(requests[i].app.name);
        alert.informative = join(names, ", ") + (requests.size() > 8 ? ", …" : "") + "\n\n";
    }
    // A package manager's removal is not undone from the Trash: only what really goes there
    // is promised back.
    const bool anyLocal = std::any_of(requests.begin(), requests.end(),
                                      [](const auto& r) { return r.app.source == "local"; });
    // Example: one local app with 3 data items reads "The app and its data (3 items) will be
    // moved…", and one apt app with 2 items reads "Its data (2 items)…".
    std::string trashed = !anyLocal  ? ""
                          : allLocal ? (one ? "The app" : "The apps")
                                     : "The apps installed as files";
    if (plan->dataItems > 0) {
        const auto data = "data (" + plural(plan->dataItems, "item") + ")";
        if (trashed.empty()) {
            trashed = (one ? "Its " : "Their ") + data;
        } else {
            trashed += (one ? " and its " : " and their ") + data;
        }
    }
    if (!trashed.empty()) {
        alert.informative += trashed +
                             " will be moved to the Trash. Reversible — drag back from the Trash, "
                             "or use the restore tool — until you empty it.";
    }
    std::vector<std::string> packaged;
    for (const auto& request : requests) {
        if (request.app.source != "local")
            packaged.push_back(quoted(request.app.name) + " (" + origin(request.app) + ")");
    }
    if (!packaged.empty()) {
        // Adds a break unless nothing came before or the name list already ends in one.
        if (!alert.informative.empty() && !alert.informative.ends_with("\n\n")) {
            alert.informative += "\n\n";
        }
        alert.informative +=
            "Removed through the package manager instead, which the Trash can't undo — "
            "install it again to get it back: " +
            join(packaged, ", ") + ".";
    }
    if (!plan->extraPackages.empty()) {
        alert.informative += "\n\napt also removes: " + join(plan->extraPackages, ", ") + ".";
    }
    if (plan->running > 0) {
        alert.informative += "\n\n" + std::to_string(plan->running) +
                             " currently running and will be asked to quit first.";
    }
    // Any answer but the first button cancels: busy_ clears and the selection stays.
    if (services_.alerts.ask(alert) != 0) {
        busy_ = false;
        changed();
        return;
    }
    // Fields follow RemovalContext's declaration order. manifest keeps its default "", which
    // selects the user's own delete log.
    const RemovalContext context{
        services_.home,  services_.dataHome, env_.uid,         env_.gid,        env_.data,
        services_.tools, services_.admin,    services_.helper, services_.trash, services_.alerts,
        services_.clock, *env_.running,      env_.itemSize,    env_.sleep,      env_.needsRoot};
    // keep holds the shared RunningApps alive for the job, because context only refers to it.
    services_.queues.destructive([weak = weak_from_this(), plan, context, keep = env_.running] {
        // Runs even if the model is gone; in that case only the toast is dropped.
        const auto report = removeApps(context, plan->requests);
        const auto toast = removalToast(plan->requests, report);
        if (const auto model = weak.lock()) {
            model->onMain([toast](UninstallModel& m) { m.finish(toast); });
        }
    });
}

void UninstallModel::finish(const std::string& toast) {
    services_.desktop.toast(toast);
    busy_ = false;
    selected_.clear();
    // Sizes are cleared as well, since the removal changes them, and open then reloads the list.
    sizes_.clear();
    open();
}

}  // namespace qb
