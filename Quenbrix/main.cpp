// Quenbrix: the application. Builds the Linux desktop behind the platform
// seams, lets Hub build the window, and runs the GTK main loop.

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "Actions.h"
#include "platform/JsonDefaults.h"
#include "platform/Self.h"
#include "platform/linux/FreedesktopTrash.h"
#include "shell/Hub.h"

namespace {

// Stands in until the daemon client is linked in.
class NoHelper final : public qb::HelperConnection {
public:
    bool approved() override { return false; }
    std::optional<std::string> ping() override { return std::nullopt; }
    qb::HelperOutcome call(const std::string&, const std::vector<std::string>&) override {
        return qb::HelperOutcome::unavailable("the helper isn't installed");
    }
};

std::string homeFolder() {
    const char* home = g_get_home_dir();
    std::string path = home ? home : "/";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    g_set_application_name("Quenbrix");
    g_set_prgname("quenbrix");

    using namespace qb;
    const std::string home = homeFolder();
    const std::string dataHome = defaultDataHome(home);

    JsonDefaults defaults(defaultsFileFor(home, std::getenv("XDG_CONFIG_HOME")));
    GtkQueues queues;
    GtkAlerts alerts(queues);
    GtkDesktop desktop(queues);
    SystemClock clock;
    SpawnToolRunner tools;
    PkexecAdminShell admin(tools);
    NoHelper helper;
    FreedesktopTrash trash(dataHome);
    Services services{home,  dataHome, findResourceFolder(), alerts, alerts, desktop, defaults,
                      clock, queues,   trash,                tools,  admin,  helper};

    Hub hub(services, alerts, desktop);
    registerAllActions(hub.bridge());
    if (const char* snapshot = std::getenv("QUENBRIX_SNAPSHOT")) hub.snapshotAfterReady(snapshot);
    hub.buildMainWindow();
    gtk_main();
    return 0;
}
