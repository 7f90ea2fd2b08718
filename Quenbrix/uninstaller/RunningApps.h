#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/ToolRunner.h"
#include "uninstaller/Inventory.h"

namespace qb {

// Which of the apps run right now, and a polite request to quit. Nothing here
// ever kills a process: an app that doesn't quit is left running.
class RunningApps {
  public:
    virtual ~RunningApps() = default;
    virtual bool isRunning(const AppInfo& app) = 0;
    // Asks the app to quit the way it offers (org.gtk.Actions "quit"); false
    // when it offers no such way.
    virtual bool askToQuit(const AppInfo& app) = 0;
};

// Whether a /proc/<pid>/cgroup text puts the process in the app's own scope
// ("app-<launcher>-<id>-<n>.scope", the id possibly escaped by systemd).
bool cgroupNamesApp(const std::string& cgroup, const std::string& appId);
// The app IDs in `flatpak ps --columns=application` output.
std::vector<std::string> parseFlatpakPs(const std::string& output);
// The D-Bus name and object path an app with this ID would own, or "" when the
// ID isn't a well-formed bus name.
std::string busObjectPath(const std::string& appId);

// The real machine: /proc, flatpak ps, and the session bus.
class SystemRunningApps final : public RunningApps {
  public:
    SystemRunningApps(std::string procRoot, ToolRunner& tools, uid_t uid)
        : procRoot_(std::move(procRoot)), tools_(tools), uid_(uid) {}
    bool isRunning(const AppInfo& app) override;
    bool askToQuit(const AppInfo& app) override;

  private:
    std::string procRoot_;
    ToolRunner& tools_;
    uid_t uid_;
};

}  // namespace qb
