/*
 * Carries messages between the page and native code. receive looks up the handler registered for a
 * message's "cmd" and runs it. Handlers answer in one of two ways: directly through postResult, or
 * through answerInBackground and its destructive counterpart, which run work on a worker queue,
 * encode the answer there and return to the main thread through onMain. Every answer becomes one
 * script built by answerScript: a callback call whose single argument is the base64 of the
 * answer's JSON. Background tasks and Posters hold only a weak pointer, so answers that arrive
 * after the bridge is gone are dropped.
 */
#include "shell/PageBridge.h"

#include <glib.h>
#include <openssl/evp.h>

#include <cmath>

#include "platform/Paths.h"

namespace qb {
namespace {

// A strict serializer refuses non-finite numbers; nlohmann would print "null".
bool isStrictJson(const nlohmann::json& value) {
    // An infinite or NaN double anywhere in the tree makes the whole answer unsendable rather than
    // silently becoming null.
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!isStrictJson(element)) return false;
        }
    }
    // Binary values and discarded parse results have no strict JSON form, so they are refused too.
    return !value.is_binary() && !value.is_discarded();
}

// A structured entry, so the journal can be searched by the action that failed.
void logFault(const std::string& action, const char* what) {
    g_log_structured("Quenbrix", G_LOG_LEVEL_WARNING, "QUENBRIX_ACTION", action.c_str(), "MESSAGE",
                     "page action %s failed: %s", action.c_str(), what);
}

// Names that are not UTF-8 travel in their page form (see pageText), so the
// page can hand back exactly the bytes it was given.
void toPageText(nlohmann::json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        // The string is replaced only when pageText changes it, so plain UTF-8 text is left
        // untouched.
        if (auto converted = pageText(text); converted != text) text = std::move(converted);
    } else if (value.is_array()) {
        for (auto& element : value) toPageText(element);
    } else if (value.is_object()) {
        // Keys cannot be renamed in place, so the object is rebuilt with each key and value
        // converted.
        nlohmann::json converted = nlohmann::json::object();
        for (auto& [key, element] : value.items()) {
            toPageText(element);
            converted[pageText(key)] = std::move(element);
        }
        value = std::move(converted);
    }
}

// Lets answerScript skip copying the whole answer when no string or key would change, which is the
// usual case.
bool needsPageText(const nlohmann::json& value) {
    if (value.is_string())
        return pageText(value.get_ref<const std::string&>()) != value.get_ref<const std::string&>();
    if (value.is_array()) {
        for (const auto& element : value) {
            if (needsPageText(element)) return true;
        }
    } else if (value.is_object()) {
        for (const auto& [key, element] : value.items()) {
            if (pageText(key) != key || needsPageText(element)) return true;
        }
    }
    return false;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    // Four characters for every started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8
    // characters.
    std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    // Trims the buffer to the count the encoder reports.
    encoded.resize(static_cast<size_t>(written));
    return encoded;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Only whole, padded groups are accepted; unpadded base64 is refused here.
    if (text.size() % 4 != 0) return std::nullopt;
    // Room for three bytes per four characters, padding included, before the padding is trimmed
    // below.
    std::string decoded(3 * (text.size() / 4), '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes. Padding is at most two
    // characters; more is not base64, whatever the decoder made of it.
    size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const auto length = static_cast<size_t>(written);
    // Example: "QQ==" decodes to 3 bytes with 2 padding characters, leaving 1 byte.
    if (padding > 2 || padding > length) return std::nullopt;
    decoded.resize(length - padding);
    return decoded;
}

std::optional<std::string> answerScript(std::string_view callback, const nlohmann::json& answer) {
    // Only objects are sent, so the page's callback always receives a JSON object.
    if (!answer.is_object() || !isStrictJson(answer)) return std::nullopt;
    std::string text;
    if (needsPageText(answer)) {
        auto converted = answer;
        toPageText(converted);
        text = converted.dump();
    } else {
        text = answer.dump();
    }
    std::string script = "window.__kw2tidy && window.__kw2tidy.";
    script += callback;
    script += "('";
    // Base64 keeps quotes, backslashes and line breaks in the JSON from breaking out of the
    // single-quoted script string.
    script += base64Encode(text);
    script += "')";
    return script;
}

std::optional<PageAnswer> parseAnswerScript(std::string_view script) {
    constexpr std::string_view prefix = "window.__kw2tidy && window.__kw2tidy.";
    const auto open = script.find("('");
    // Reverses answerScript. For example, the prefix followed by done('e30=') gives callback
    // "done" and JSON "{}".
    if (!script.starts_with(prefix) || open == std::string_view::npos || !script.ends_with("')")) {
        return std::nullopt;
    }
    // Drops the two characters of "('" and the two of "')"; the payload begins after the first "("
    // and a quote in the script.
    auto json = base64Decode(script.substr(open + 2, script.size() - open - 4));
    if (!json) return std::nullopt;
    return PageAnswer{std::string(script.substr(prefix.size(), open - prefix.size())),
                      std::move(*json)};
}

void Poster::operator()(std::string callback, nlohmann::json answer) const {
    const auto bridge = bridge_.lock();
    if (!bridge) return;
    // The callback and the answer are moved into the step, so the worker's copies are not touched
    // once the step has been queued.
    bridge->onMain([callback = std::move(callback), answer = std::move(answer)](PageBridge& b) {
        b.postResult(callback, answer);
    });
}

std::shared_ptr<PageBridge> PageBridge::create(Services& services, PageSink& page) {
    // The constructor is private and every bridge is owned by a shared_ptr, so weak_from_this
    // always works in the members below.
    return std::shared_ptr<PageBridge>(new PageBridge(services, page));
}

void PageBridge::handle(std::string action, Handler handler) {
    handlers_[std::move(action)] = std::move(handler);
}

void PageBridge::handleJob(std::string job, Handler handler) {
    jobs_[std::move(job)] = std::move(handler);
    // Every job runs through the single "maint" action, which is registered with the first job. If
    // "maint" already has a handler, later jobs are stored but that handler decides what runs.
    if (!handlers_.contains("maint")) {
        handle("maint", [](PageBridge& bridge, const Payload& payload) { bridge.runJob(payload); });
    }
}

void PageBridge::runJob(const Payload& payload) {
    const auto name = payload.string("job");
    const auto job = jobs_.find(name);
    if (job != jobs_.end()) {
        job->second(*this, payload);
        return;
    }
    // The job name is echoed back so the page can tell which request failed.
    postResult("maintResult",
               {{"job", name}, {"ok", false}, {"msg", "That action isn't available."}});
}

void PageBridge::receive(const nlohmann::json& body) {
    if (!body.is_object()) return;
    const auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string()) return;
    const auto handler = handlers_.find(cmd->get<std::string>());
    if (handler == handlers_.end()) return;
    try {
        // The Payload refers to body, so it is valid only during this call; a handler that keeps
        // values for later must copy them.
        handler->second(*this, Payload(body));
    } catch (const std::exception& error) {
        // A handler fault must never take the main loop down; the page simply gets no answer.
        logFault(handler->first, error.what());
    } catch (...) {
        logFault(handler->first, "unknown exception");
    }
}

void PageBridge::postResult(std::string_view callback, const nlohmann::json& answer) {
    // An answer that answerScript refuses is dropped without a log entry.
    if (auto script = answerScript(callback, answer)) page_.evaluateScript(*script);
}

namespace {

// Evaluates an encoded answer in the page; given by a member, which may reach the page.
using Evaluate = void (*)(PageBridge&, const std::string&);

// A worker's task: runs `work`, logs its fault or encodes its answer, and posts it
// on the main thread if the bridge still exists then.
std::function<void()> answering(std::weak_ptr<PageBridge> weak, std::string callback,
                                std::function<nlohmann::json()> work, Evaluate evaluate) {
    return [weak = std::move(weak), callback = std::move(callback), work = std::move(work),
            evaluate]() mutable {
        nlohmann::json answer;
        try {
            answer = work();
        } catch (const std::exception& error) {
            logFault(callback, error.what());
            return;
        } catch (...) {
            logFault(callback, "unknown exception");
            return;
        }
        // Encoded here, not on the main thread: a long folder's answer is
        // megabytes of text, and the window would stop while it is written.
        auto script = answerScript(callback, answer);
        // Frees the answer's memory before the main thread is reached, since only the script is
        // needed from here on.
        answer = nlohmann::json();
        const auto bridge = weak.lock();
        // The bridge is locked only after the slow encoding, so a window that closed meanwhile
        // simply gets no answer.
        if (!script || !bridge) return;
        bridge->onMain(
            [script = std::move(*script), evaluate](PageBridge& b) { evaluate(b, script); });
    };
}

}  // namespace

void PageBridge::answerInBackground(std::string callback, std::function<nlohmann::json()> work) {
    // A captureless lambda written inside a member converts to the plain function pointer and may
    // still use the private page_.
    const Evaluate evaluate = [](PageBridge& b, const std::string& script) {
        b.page_.evaluateScript(script);
    };
    services_.queues.background(
        answering(weak_from_this(), std::move(callback), std::move(work), evaluate));
}

void PageBridge::answerDestructiveInBackground(std::string callback,
                                               std::function<nlohmann::json()> work) {
    const Evaluate evaluate = [](PageBridge& b, const std::string& script) {
        b.page_.evaluateScript(script);
    };
    // Differs from answerInBackground only in the queue that runs the task.
    services_.queues.destructive(
        answering(weak_from_this(), std::move(callback), std::move(work), evaluate));
}

void PageBridge::onMain(std::function<void(PageBridge&)> step) {
    // The step holds only a weak pointer, so queued steps never keep a destroyed bridge alive.
    // Their faults are logged under "onMain" instead of reaching the main loop.
    services_.queues.main([weak = weak_from_this(), step = std::move(step)] {
        const auto bridge = weak.lock();
        if (!bridge) return;
        try {
            step(*bridge);
        } catch (const std::exception& error) {
            logFault("onMain", error.what());
        } catch (...) {
            logFault("onMain", "unknown exception");
        }
    });
}

}  // namespace qb
