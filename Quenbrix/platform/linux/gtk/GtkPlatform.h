#pragma once

// The Linux desktop behind the platform seams: GTK 3 on the main thread,
// GIO and D-Bus for the desktop's shared services.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <thread>

#include "platform/Alerts.h"
#include "platform/Desktop.h"
#include "platform/Queues.h"
#include "platform/WorkerPool.h"

namespace qb {

// Background work on the app's worker pool; main-thread work through the GLib main loop.
class GtkQueues final : public Queues {
  public:
    GtkQueues();
    void background(std::function<void()> work) override;
    void destructive(std::function<void()> work) override;
    void main(std::function<void()> work) override;
    bool onMainThread() const override { return std::this_thread::get_id() == mainThread_; }
    // For the app's quit, once the main loop has ended: see WorkerPool.
    void finishDestructiveWork() { pool_.finishDestructiveWork(); }

  private:
    std::thread::id mainThread_;
    WorkerPool pool_;
};

// Modal dialogs over the main window. Return, Escape and closing press "Cancel".
class GtkAlerts final : public Alerts, public FolderChooser {
  public:
    explicit GtkAlerts(GtkQueues& queues) : queues_(queues) {}
    void setParent(GtkWindow* parent) { parent_ = parent; }
    int ask(const AlertRequest& request) override;
    std::optional<std::string> chooseFolder(const std::string& title) override;

  private:
    int askOnMain(const AlertRequest& request);
    std::optional<std::string> chooseOnMain(const std::string& title);
    GtkQueues& queues_;
    GtkWindow* parent_ = nullptr;
    bool modalOpen_ = false;
};

class GtkDesktop final : public Desktop {
  public:
    explicit GtkDesktop(GtkQueues& queues) : queues_(queues) {}
    // The window shell shows toasts and ends the app.
    void setToastHandler(std::function<void(const std::string&)> handler) { toast_ = handler; }
    void setTerminateHandler(std::function<void()> handler) { terminate_ = handler; }

    void openUrl(const std::string& url) override;
    void openPath(const std::string& path) override;
    void reveal(const std::vector<std::string>& paths) override;
    void setClipboard(const std::string& text) override;
    // As text (UTF-8, stray bytes shown as U+FFFD) and as text/uri-list (exact bytes).
    void copyPaths(const std::vector<std::string>& paths) override;
    void preview(const std::string& path) override;
    void toast(const std::string& message) override;
    bool startDetached(const std::string& path, const std::vector<std::string>& args) override;
    void terminate() override;

  private:
    GtkQueues& queues_;
    std::function<void(const std::string&)> toast_;
    std::function<void()> terminate_;
};

}  // namespace qb
