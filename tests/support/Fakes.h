#pragma once

// Scripted stand-ins for every effect the app has on the world outside the
// process. Tests queue answers up front and read back what was asked.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "shell/PageBridge.h"

namespace qb::test {

class FakeAlerts final : public Alerts {
  public:
    // Answers in order; an unscripted alert presses "Cancel" (the Return key).
    std::deque<int> answers;
    std::vector<AlertRequest> shown;
    std::function<void()> whileAsking;  // what happens in the world while the question is open
    int ask(const AlertRequest& request) override;

  private:
    std::mutex mutex_;
};

class FakeFolderChooser final : public FolderChooser {
  public:
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> titles;
    std::optional<std::string> chooseFolder(const std::string& title) override;
};

class FakeDesktop final : public Desktop {
  public:
    std::vector<std::string> opened;
    std::vector<std::string> openedPaths;
    std::vector<std::vector<std::string>> revealed;
    std::vector<std::string> clipboard;
    std::vector<std::string> previews;
    std::vector<std::string> toasts;
    std::vector<std::vector<std::string>> detached;  // path then arguments
    bool startFails = false;                         // as if the program were missing
    int terminations = 0;

    void openUrl(const std::string& url) override { opened.push_back(url); }
    void openPath(const std::string& path) override { openedPaths.push_back(path); }
    void reveal(const std::vector<std::string>& paths) override { revealed.push_back(paths); }
    void setClipboard(const std::string& text) override { clipboard.push_back(text); }
    void preview(const std::string& path) override { previews.push_back(path); }
    void toast(const std::string& message) override { toasts.push_back(message); }
    bool startDetached(const std::string& path, const std::vector<std::string>& args) override;
    void terminate() override { ++terminations; }
};

class MemoryDefaults final : public Defaults {
  public:
    std::optional<nlohmann::json> value(const std::string& key) const override;
    void setValue(const std::string& key, const nlohmann::json& value) override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
};

class FakeClock final : public Clock {
  public:
    std::chrono::system_clock::time_point time =
        std::chrono::system_clock::from_time_t(1769903999);  // 2026-01-31T23:59:59Z
    std::chrono::system_clock::time_point now() const override { return time; }
};

// Nothing runs until the test drains: background and main work interleave in
// submission order, on the test's own thread, deterministically.
class ManualQueues final : public Queues {
  public:
    void background(std::function<void()> work) override;
    void main(std::function<void()> work) override;
    bool onMainThread() const override { return true; }
    // Runs queued work (and whatever it queues) until nothing is left.
    void drain();

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

struct ToolCall {
    std::string path;
    std::vector<std::string> args;
    ToolOptions options;
};

class FakeToolRunner final : public ToolRunner {
  public:
    // A recording answers the first matching invocation (args empty = any arguments
    // when anyArgs is set); unrecorded tools are absent.
    struct Recording {
        std::string path;
        std::vector<std::string> args;
        bool anyArgs = false;
        ToolOutcome result = toolNotRun();
    };
    std::vector<Recording> recordings;
    std::vector<ToolCall> calls;

    void record(std::string path, std::vector<std::string> args, ToolResult result);
    void recordAny(std::string path, ToolResult result);
    ToolOutcome run(const std::string& path, const std::vector<std::string>& args,
                    const ToolOptions& options) override;

  private:
    std::mutex mutex_;
};

// Moves items into one folder of the test's choosing, never replacing anything;
// `failFor` paths report an error instead.
class FakeTrash final : public Trash {
  public:
    std::string folder;  // set by the test; "" refuses everything
    std::vector<std::string> failFor;
    std::vector<std::string> trashed;
    TrashOutcome moveToTrash(const std::string& path) override;

  private:
    std::mutex mutex_;
};

class FakeAdminShell final : public AdminShell {
  public:
    std::deque<AdminOutcome> answers;  // unscripted: the prompt was dismissed
    std::vector<std::string> scripts;
    AdminOutcome runAdminScript(const std::string& command) override;
};

class FakeHelper final : public HelperConnection {
  public:
    bool isApproved = false;
    std::optional<std::string> pingAnswer;
    std::deque<HelperOutcome> answers;  // unscripted: unavailable, not installed
    std::vector<ToolCall> calls;
    bool approved() override { return isApproved; }
    std::optional<std::string> ping() override { return pingAnswer; }
    HelperOutcome call(const std::string& operation, const std::vector<std::string>& args) override;
};

// Collects what the bridge posts, decoded back from the evaluated script.
class RecordingPage final : public PageSink {
  public:
    struct Answer {
        std::string callback;
        nlohmann::json payload;
        std::string script;
    };
    std::vector<Answer> answers;
    void evaluateScript(const std::string& script) override;
    // The answers posted under `callback`, oldest first.
    std::vector<nlohmann::json> payloads(const std::string& callback) const;
};

// The keys of a JSON object, sorted.
std::set<std::string> keysOf(const nlohmann::json& object);

// Decodes "window.__kw2tidy && window.__kw2tidy.<cb>('<base64>')".
std::optional<RecordingPage::Answer> decodeAnswerScript(const std::string& script);

// A whole scripted world around one real bridge with every action registered
// by `registerActions` (e.g. registerAllActions, or one subsystem's).
struct World {
    explicit World(std::string home, std::function<void(PageBridge&)> registerActions = {});

    FakeAlerts alerts;
    FakeFolderChooser folders;
    FakeDesktop desktop;
    MemoryDefaults defaults;
    FakeClock clock;
    ManualQueues queues;
    FakeTrash trash;
    FakeToolRunner tools;
    FakeAdminShell admin;
    FakeHelper helper;
    RecordingPage page;
    Services services;
    std::shared_ptr<PageBridge> bridge;

    // Sends one page message and runs all the work it starts.
    void send(const nlohmann::json& message);
};

}  // namespace qb::test
