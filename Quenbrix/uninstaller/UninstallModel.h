#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "uninstaller/DataLookup.h"
#include "uninstaller/Inventory.h"
#include "uninstaller/Removal.h"
#include "uninstaller/RunningApps.h"

namespace qb {

namespace uninstaller_text {
inline constexpr const char* kTitle = "Uninstall an App";
inline constexpr const char* kHeading = "Uninstall an app";
inline constexpr const char* kExplanation =
    "Select an app to move it — and, if you like, its leftover data — to the Trash. Apps a "
    "package manager installed are removed through it instead. Ctrl-click or Shift-click to pick "
    "several at once. Reversible until you empty the Trash.";
inline constexpr const char* kSearchPlaceholder = "Search by name or app ID";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kMoveToTrash = "Move to Trash";
}  // namespace uninstaller_text

// Everything the window shows, as plain values: the GTK window draws it, the
// harness prints it.
struct UninstallerView {
    struct Row {
        std::string id;  // the app's path
        std::string name;
        std::string detail;  // where it came from, and its version
    };
    bool loading = true;
    std::string listHead;
    std::vector<Row> rows;
    std::vector<std::string> selected;
    std::string detailIcon;
    std::string detailTitle;
    std::string detailInfo;
    std::string dataTitle;
    bool dataEnabled = false;
    bool dataOn = false;
    bool moveEnabled = false;
    bool busy = false;  // a removal is under way
};

// Where the uninstaller looks, and the few effects that aren't services.
struct UninstallerEnvironment {
    InventoryRoots inventory;
    DataRoots data;
    uid_t uid = 0;
    gid_t gid = 0;
    std::shared_ptr<RunningApps> running;
    std::function<std::int64_t(const std::string&)> itemSize;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<bool(const std::string&)> needsRoot = lacksPermission;
};
UninstallerEnvironment productUninstallerEnvironment(const Services& services);

// The uninstaller's logic without widgets. Lives on the main thread: every
// call and every change notice happens there; the slow parts run on workers.
class UninstallModel : public std::enable_shared_from_this<UninstallModel> {
  public:
    static std::shared_ptr<UninstallModel> create(Services& services, UninstallerEnvironment env);

    // (Re)reads the installed apps; the view says "loading" until they arrive.
    void open();
    void setQuery(const std::string& text);
    void select(const std::vector<std::string>& ids);
    void setIncludeData(bool on);
    // Confirms, then removes the selected apps; nothing while a removal runs.
    void moveToTrash();

    UninstallerView view() const;
    // Called on the main thread after every change.
    void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

  private:
    UninstallModel(Services& services, UninstallerEnvironment env)
        : services_(services), env_(std::move(env)) {}

    struct Sizes {
        std::int64_t app = 0;
        std::vector<std::string> data;
        std::int64_t dataBytes = 0;
    };
    struct Plan;

    void changed();
    void onMain(std::function<void(UninstallModel&)> step);
    void measure(const AppInfo& app);
    const AppInfo* find(const std::string& id) const;
    void confirmAndRun(std::shared_ptr<Plan> plan);
    void finish(const std::string& toast);

    Services& services_;
    const UninstallerEnvironment env_;
    std::function<void()> listener_;
    bool loading_ = true;
    std::vector<AppInfo> apps_;
    std::string query_;
    std::vector<std::string> selected_;
    bool includeData_ = false;
    bool busy_ = false;
    std::map<std::string, Sizes> sizes_;
    std::set<std::string> sizing_;
};

}  // namespace qb
