#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/linux/gtk/GtkPlatform.h"
#include "shell/PageBridge.h"

namespace qb {

// The one controller of the application's window: the web view showing the
// page, the bridge behind it, the status item, the menus and the toasts.
class MainWindow final : public PageSink {
  public:
    MainWindow(Services& services, GtkAlerts& alerts, GtkDesktop& desktop);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    PageBridge& bridge() { return *tidyBridge_; }

    // Once, when the application has started: window, web view, page, status item.
    void buildMainWindow();
    void showMainWindow();
    void toggleDockVisible();
    void showAbout();
    void toast(const std::string& message);
    void quit();

    // When set, the window is saved as PNG here once the page has said "ready",
    // and the application quits (the desktop smoke test).
    void snapshotAfterReady(std::string path) { snapshotPath_ = std::move(path); }
    // The web inspector can run any script with the bridge in reach, so it is
    // there only when the user starts the app with --inspect.
    void allowInspector() { inspectorAllowed_ = true; }

    // Lets a WebDriver session (WebKitWebDriver) drive this window's page: the
    // window test's way in. Call before buildMainWindow; never in normal use.
    void allowAutomation() { automation_ = true; }

    void evaluateScript(const std::string& script) override;

  private:
    GtkWidget* buildHeaderBar();
    void showPreferences();
    void showShortcuts();
    void buildWebView();
    void buildStatusItem();
    void rebuildStatusMenu();
    void applyAppearance();
    void restoreFrame();
    void saveFrame();
    void removeToast();
    void onPageMessage(const std::string& json);
    void takeSnapshot();

    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

    Services& services_;
    GtkAlerts& alerts_;
    GtkDesktop& desktop_;
    std::shared_ptr<PageBridge> tidyBridge_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* web_ = nullptr;
    GtkWidget* overlay_ = nullptr;
    GtkWidget* currentToastView_ = nullptr;
    guint toastDismissWork_ = 0;
    GtkStatusIcon* statusItem_ = nullptr;
    GtkWidget* statusMenu_ = nullptr;
    GtkWidget* primaryMenu_ = nullptr;
    GSettings* appearanceObs_ = nullptr;
    std::string snapshotPath_;
    bool automation_ = false;
    bool inspectorAllowed_ = false;
};

}  // namespace qb
