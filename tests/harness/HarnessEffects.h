#pragma once

// The bridge harness's world: every interactive or privileged effect is
// scripted from control lines and reported as one JSON line on standard output.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/WorkerPool.h"
#include "shell/PageBridge.h"

namespace qb::harness {

// Writes whole JSON lines to standard output, one writer at a time.
class EventLog {
  public:
    void write(const nlohmann::json& event);

  private:
    std::mutex mutex_;
};

// Control-line answers waiting for the effect that will consume them.
struct Script {
    std::mutex mutex;
    std::deque<nlohmann::json> alerts;
    std::deque<nlohmann::json> folders;
    std::deque<nlohmann::json> admin;
    std::deque<nlohmann::json> helper;
    bool helperApproved = false;
    std::optional<std::string> helperPing;

    void add(const nlohmann::json& line);
    std::optional<nlohmann::json> next(std::deque<nlohmann::json>& queue);
};

class ScriptedAlerts final : public Alerts {
  public:
    ScriptedAlerts(Script& script, EventLog& log) : script_(script), log_(log) {}
    int ask(const AlertRequest& request) override;

  private:
    Script& script_;
    EventLog& log_;
};

class ScriptedFolderChooser final : public FolderChooser {
  public:
    ScriptedFolderChooser(Script& script, EventLog& log) : script_(script), log_(log) {}
    std::optional<std::string> chooseFolder(const std::string& title) override;

  private:
    Script& script_;
    EventLog& log_;
};

class ReportingDesktop final : public Desktop {
  public:
    explicit ReportingDesktop(EventLog& log) : log_(log) {}
    void openUrl(const std::string& url) override { log_.write({{"open", url}}); }
    void openPath(const std::string& path) override { log_.write({{"open", path}}); }
    void reveal(const std::vector<std::string>& paths) override { log_.write({{"reveal", paths}}); }
    void setClipboard(const std::string& text) override { log_.write({{"pasteboard", text}}); }
    void preview(const std::string& path) override { log_.write({{"preview", path}}); }
    void toast(const std::string& message) override { log_.write({{"toast", message}}); }
    bool startDetached(const std::string& path, const std::vector<std::string>& args) override;
    void terminate() override { log_.write({{"terminate", true}}); }

  private:
    EventLog& log_;
};

// Real tools, except invocations answered from a recording; every run is reported.
class RecordingToolRunner final : public ToolRunner {
  public:
    RecordingToolRunner(ToolRunner& real, EventLog& log) : real_(real), log_(log) {}
    void addRecording(const nlohmann::json& line);
    ToolOutcome run(const std::string& path, const std::vector<std::string>& args,
                    const ToolOptions& options) override;

  private:
    struct Recording {
        std::string path;
        std::optional<std::vector<std::string>> args;  // nothing: any arguments
        ToolResult result;
    };
    ToolOutcome recorded(const std::string& path, const std::vector<std::string>& args);
    ToolRunner& real_;
    EventLog& log_;
    std::mutex mutex_;
    std::vector<Recording> recordings_;
};

class ScriptedAdminShell final : public AdminShell {
  public:
    ScriptedAdminShell(Script& script, EventLog& log) : script_(script), log_(log) {}
    AdminOutcome runAdminScript(const std::string& command) override;

  private:
    Script& script_;
    EventLog& log_;
};

class ScriptedHelper final : public HelperConnection {
  public:
    ScriptedHelper(Script& script, EventLog& log) : script_(script), log_(log) {}
    bool approved() override;
    std::optional<std::string> ping() override;
    HelperOutcome call(const std::string& operation, const std::vector<std::string>& args) override;

  private:
    Script& script_;
    EventLog& log_;
};

// Posts every answer as {"callback", "payload", "js"}.
class ReportingPage final : public PageSink {
  public:
    explicit ReportingPage(EventLog& log) : log_(log) {}
    void evaluateScript(const std::string& script) override;

  private:
    EventLog& log_;
};

// A main thread fed from a queue, and the app's own bounded worker pool, whose
// tasks it keeps count of so "wait" can tell when every piece of started work
// has posted.
class HarnessQueues final : public Queues {
  public:
    void background(std::function<void()> work) override;
    void destructive(std::function<void()> work) override;
    void main(std::function<void()> work) override;
    bool onMainThread() const override;

    // Runs main-thread work until stop() has been called and the queue is empty.
    void runMainLoop();
    void stop();
    // Blocks until no work is queued, running or in flight in the background.
    void waitUntilIdle();

  private:
    void submit(std::function<void()> work, Work kind);
    bool idle() const { return pending_.empty() && running_ == 0 && inFlight_ == 0; }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> pending_;
    int running_ = 0;
    int inFlight_ = 0;
    bool stopping_ = false;
    std::thread::id mainThread_;
    // Last, so it goes first: quitting waits for destructive work, as the app does.
    WorkerPool pool_{WorkerPool::defaultSize()};
};

}  // namespace qb::harness
