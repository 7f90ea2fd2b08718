#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/Services.h"
#include "shell/Payload.h"

namespace qb {

// Where answers go: the web view (or whatever stands in for it) evaluates the
// script text on the main thread. Implementations drop it once the view is gone.
class PageSink {
  public:
    virtual ~PageSink() = default;
    virtual void evaluateScript(const std::string& script) = 0;
};

class PageBridge;

// A copyable handle that answers the page from any thread. Answers hop to the
// main thread and are dropped when the bridge has gone.
class Poster {
  public:
    explicit Poster(std::weak_ptr<PageBridge> bridge) : bridge_(std::move(bridge)) {}
    void operator()(std::string callback, nlohmann::json answer) const;

  private:
    std::weak_ptr<PageBridge> bridge_;
};

// The page ↔ native message bridge "kw2Tidy": decodes page messages, runs the
// action registered under "cmd", and answers through window.__kw2tidy.
class PageBridge : public std::enable_shared_from_this<PageBridge> {
  public:
    using Handler = std::function<void(PageBridge&, const Payload&)>;

    static std::shared_ptr<PageBridge> create(Services& services, PageSink& page);

    // Registers the handler of one action; actions nobody registered are dropped.
    void handle(std::string action, Handler handler);
    // Registers the handler of one "maint" job; a job nobody registered is
    // answered with "maintResult" saying the action isn't available.
    void handleJob(std::string job, Handler handler);

    // One page message, on the main thread. Anything but an object with a
    // string "cmd" naming a known action is dropped without an answer.
    void receive(const nlohmann::json& body);

    // Answers the page (main thread only).
    void postResult(std::string_view callback, const nlohmann::json& answer);
    Poster poster() { return Poster(weak_from_this()); }

    // Runs `work` on a background worker and posts what it returns as `callback`.
    void answerInBackground(std::string callback, std::function<nlohmann::json()> work);
    // The same for work that removes, moves or rewrites the user's files or the system:
    // once started, quitting the app waits for it.
    void answerDestructiveInBackground(std::string callback, std::function<nlohmann::json()> work);
    // Runs `step` on the main thread later, if the bridge still exists then.
    void onMain(std::function<void(PageBridge&)> step);

    Services& services() { return services_; }

  private:
    PageBridge(Services& services, PageSink& page) : services_(services), page_(page) {}

    Services& services_;
    PageSink& page_;
    void runJob(const Payload& payload);

    std::unordered_map<std::string, Handler> handlers_;
    std::unordered_map<std::string, Handler> jobs_;
};

// The exact script text that delivers one answer to the page, or nothing when
// the answer is not a JSON object that a strict serializer accepts.
std::optional<std::string> answerScript(std::string_view callback, const nlohmann::json& answer);

// What the page receives from one answer script: the callback name and the
// JSON text. Nothing when the text is not an answer script.
struct PageAnswer {
    std::string callback;
    std::string json;
};
std::optional<PageAnswer> parseAnswerScript(std::string_view script);

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace qb
