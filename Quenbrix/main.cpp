// Quenbrix: the application. Builds the Linux desktop behind the platform
// seams, lets MainWindow build the window, and runs the GTK main loop.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "Actions.h"
#include "platform/JsonDefaults.h"
#include "platform/ScriptedAlerts.h"
#include "platform/Self.h"
#include "platform/linux/FreedesktopTrash.h"
#include "privileged/HelperClient.h"
#include "privileged/HelperStatus.h"
#include "privileged/PkexecAdminShell.h"
#include "privileged/SpawnToolRunner.h"
#include "shell/MainWindow.h"
#include "uninstaller/gtk/UninstallerWindow.h"

namespace {

// The window test's way in, built only with QUENBRIX_AUTOMATION (never in the
// package): "--automation=<folder>" on a command line that WebKitWebDriver
// started (it sets WEBKIT_INSPECTOR_SERVER) lets the driver steer the page and
// answers alerts from <folder>/alert-answers, logging them to <folder>/alerts-asked.
std::optional<std::string> automationFolder(int argc, char** argv) {
#ifdef QUENBRIX_AUTOMATION
    if (!std::getenv("WEBKIT_INSPECTOR_SERVER")) return std::nullopt;
    constexpr std::string_view kSwitch = "--automation=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(kSwitch) && arg.size() > kSwitch.size()) {
            return std::string(arg.substr(kSwitch.size()));
        }
    }
#else
    (void)argc;
    (void)argv;
#endif
    return std::nullopt;
}

std::string homeFolder() {
    const char* home = g_get_home_dir();
    std::string path = home ? home : "/";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Closing asked for the app to end: nothing should stay on screen while the
// last destructive work finishes.
void hideAllWindows() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) gtk_widget_hide(GTK_WIDGET(item->data));
    g_list_free(windows);
    gdk_display_flush(gdk_display_get_default());
}

// gtk_init has taken its own options out of the command line by now.
bool askedFor(int argc, char** argv, std::string_view option) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == option) return true;
    }
    return false;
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
    GtkAlerts gtkAlerts(queues);
    const auto automation = automationFolder(argc, argv);
    std::optional<ScriptedAlerts> scripted;
    if (automation) scripted.emplace(*automation + "/alert-answers", *automation + "/alerts-asked");
    Alerts& alerts = scripted ? static_cast<Alerts&>(*scripted) : gtkAlerts;
    FolderChooser& folders = scripted ? static_cast<FolderChooser&>(*scripted) : gtkAlerts;
    GtkDesktop desktop(queues);
    SystemClock clock;
    SpawnToolRunner tools;
    PkexecAdminShell admin(tools);
    const std::string resources = findResourceFolder();
    const auto installation = currentHelperInstallation(resources);
    // Approved means the daemon's socket unit is enabled; asked afresh before every call.
    SocketHelperConnection helper([&tools, installation] {
        return probeHelperStatus(tools, installation) == helper_status::kEnabled;
    });
    FreedesktopTrash trash(dataHome);
    Services services{home,  dataHome, resources, alerts, folders, desktop, defaults,
                      clock, queues,   trash,     tools,  admin,   helper};

    MainWindow mainWindow(services, gtkAlerts, desktop);
    if (automation) mainWindow.allowAutomation();
    // One uninstaller window per run, made the first time the page opens it.
    std::unique_ptr<UninstallerWindow> uninstaller;
    registerAllActions(mainWindow.bridge(),
                       [&uninstaller](const std::shared_ptr<UninstallModel>& model) {
                           if (!uninstaller) uninstaller = std::make_unique<UninstallerWindow>();
                           uninstaller->present(model);
                       });
    if (const char* snapshot = std::getenv("QUENBRIX_SNAPSHOT"))
        mainWindow.snapshotAfterReady(snapshot);
    if (askedFor(argc, argv, "--inspect")) mainWindow.allowInspector();
    mainWindow.buildMainWindow();
    gtk_main();
    hideAllWindows();
    // A clean or a removal the user started runs to its end even though the window
    // has closed; scans still running are abandoned, so leave without unwinding the
    // services they may still be using.
    queues.finishDestructiveWork();
    std::fflush(nullptr);
    std::_Exit(0);
}
