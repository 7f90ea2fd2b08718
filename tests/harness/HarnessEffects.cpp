/*
 * Each harness effect reports itself as one JSON line through EventLog and, when scripted, takes
 * its answer from a Script queue filled by control lines. An empty queue falls back to cancel, no
 * folder, cancelled or unavailable. RecordingToolRunner answers from recordings before the real
 * runner. HarnessQueues runs main-thread work from a deque on whichever thread calls runMainLoop,
 * and counts pool tasks so waitUntilIdle knows when all started work has posted.
 */
#include "HarnessEffects.h"

#include <iostream>

namespace qb::harness {
namespace {

// Gives the fallback when the key is missing or holds anything but a string.
std::string stringOr(const nlohmann::json& object, const char* key, std::string fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

void EventLog::write(const nlohmann::json& event) {
    // Serialized before locking, with invalid UTF-8 replaced instead of throwing; the flush makes
    // each line reach the reader whole and at once.
    const auto line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    std::cout << line << '\n' << std::flush;
}

// Every element of an array under a queue's key is appended in order, and a key that isn't an
// array is ignored; a string helperPing sets it, any other value clears it, and a missing key
// leaves it.
void Script::add(const nlohmann::json& line) {
    std::lock_guard lock(mutex);
    const auto append = [&](const char* key, std::deque<nlohmann::json>& queue) {
        const auto it = line.find(key);
        if (it == line.end() || !it->is_array()) return;
        for (const auto& answer : *it) queue.push_back(answer);
    };
    append("alerts", alerts);
    append("folders", folders);
    append("admin", admin);
    append("helper", helper);
    if (const auto it = line.find("helperApproved"); it != line.end() && it->is_boolean()) {
        helperApproved = it->get<bool>();
    }
    if (const auto it = line.find("helperPing"); it != line.end()) {
        helperPing = it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    }
}

// First in, first out; nullopt when the queue is empty.
std::optional<nlohmann::json> Script::next(std::deque<nlohmann::json>& queue) {
    std::lock_guard lock(mutex);
    if (queue.empty()) return std::nullopt;
    auto answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}

// The default is the cancel button's index, or -1 when there is none; a scripted integer overrides
// it, while any other scripted value is used up but ignored.
int ScriptedAlerts::ask(const AlertRequest& request) {
    const int cancel = cancelButtonIndex(request).value_or(-1);
    int answer = cancel;
    if (const auto scripted = script_.next(script_.alerts)) {
        if (scripted->is_number_integer()) answer = scripted->get<int>();
    }
    log_.write({{"alert",
                 {{"style", alertStyleName(request.style)},
                  {"message", request.message},
                  {"informative", request.informative},
                  {"buttons", request.buttons}}},
                {"answer", answer}});
    return answer;
}

// Logged before consuming, and a scripted value that isn't a string is used up and counts as no
// folder.
std::optional<std::string> ScriptedFolderChooser::chooseFolder(const std::string& title) {
    log_.write({{"folderChooser", title}});
    const auto scripted = script_.next(script_.folders);
    if (!scripted || !scripted->is_string()) return std::nullopt;
    return scripted->get<std::string>();
}

bool ReportingDesktop::startDetached(const std::string& path,
                                     const std::vector<std::string>& args) {
    log_.write({{"detached", path}, {"args", args}});
    return true;
}

// A missing path becomes "", missing args match any arguments, non-string args are dropped, and
// status defaults to 0.
void RecordingToolRunner::addRecording(const nlohmann::json& line) {
    Recording recording;
    recording.path = stringOr(line, "path", "");
    if (const auto args = line.find("args"); args != line.end() && args->is_array()) {
        recording.args = std::vector<std::string>{};
        for (const auto& arg : *args) {
            if (arg.is_string()) recording.args->push_back(arg.get<std::string>());
        }
    }
    const auto status = line.find("status");
    recording.result.status =
        status != line.end() && status->is_number_integer() ? status->get<int>() : 0;
    recording.result.out = stringOr(line, "out", "");
    recording.result.err = stringOr(line, "err", "");
    std::lock_guard lock(mutex_);
    recordings_.push_back(std::move(recording));
}

ToolOutcome RecordingToolRunner::recorded(const std::string& path,
                                          const std::vector<std::string>& args) {
    std::lock_guard lock(mutex_);
    // The newest recording wins, so a test can change a tool's answer midway.
    for (auto it = recordings_.rbegin(); it != recordings_.rend(); ++it) {
        // A recording without args matches any arguments for that path.
        if (it->path == path && (!it->args || *it->args == args)) return it->result;
    }
    // run treats this outcome as no recording and hands the call to the real runner.
    return toolNotRun();
}

ToolOutcome RecordingToolRunner::run(const std::string& path, const std::vector<std::string>& args,
                                     const ToolOptions& options) {
    log_.write({{"tool", path}, {"args", args}});
    if (auto result = recorded(path, args)) return result;
    return real_.run(path, args, options);
}

AdminOutcome ScriptedAdminShell::runAdminScript(const std::string& command) {
    log_.write({{"admin", command}});
    const auto scripted = script_.next(script_.admin);
    // No answer, or one that isn't an object, counts as cancelled; "cancelled" wins over "ok", and
    // ok with empty output reports "Done.".
    if (!scripted || !scripted->is_object()) return {false, true, "Cancelled."};
    if (scripted->value("cancelled", false)) return {false, true, "Cancelled."};
    if (scripted->value("ok", false)) {
        const auto out = stringOr(*scripted, "out", "");
        return {true, false, out.empty() ? "Done." : out};
    }
    return {false, false, stringOr(*scripted, "message", "The command failed.")};
}

bool ScriptedHelper::approved() {
    std::lock_guard lock(script_.mutex);
    return script_.helperApproved;
}

std::optional<std::string> ScriptedHelper::ping() {
    log_.write({{"helper", "ping"}, {"args", nlohmann::json::array()}});
    std::lock_guard lock(script_.mutex);
    return script_.helperPing;
}

HelperOutcome ScriptedHelper::call(const std::string& operation,
                                   const std::vector<std::string>& args) {
    // A missing answer means not installed, and any outcome other than "ok" or "failed" counts as
    // unavailable.
    log_.write({{"helper", operation}, {"args", args}});
    const auto scripted = script_.next(script_.helper);
    if (!scripted || !scripted->is_object()) {
        return HelperOutcome::unavailable("the helper isn't installed");
    }
    const auto message = stringOr(*scripted, "message", "");
    const auto outcome = stringOr(*scripted, "outcome", "unavailable");
    if (outcome == "ok") return HelperOutcome::ok(message);
    if (outcome == "failed") return HelperOutcome::failed(message);
    return HelperOutcome::unavailable(message);
}

void ReportingPage::evaluateScript(const std::string& script) {
    const auto answer = parseAnswerScript(script);
    nlohmann::json payload;
    // Parsing without exceptions leaves a discarded value for bad JSON, and a script that isn't an
    // answer logs an empty callback with a null payload.
    if (answer) payload = nlohmann::json::parse(answer->json, nullptr, false);
    log_.write(
        {{"callback", answer ? answer->callback : ""}, {"payload", payload}, {"js", script}});
}

void HarnessQueues::background(std::function<void()> work) {
    submit(std::move(work), Work::scan);
}

void HarnessQueues::destructive(std::function<void()> work) {
    submit(std::move(work), Work::destructive);
}

void HarnessQueues::submit(std::function<void()> work, Work kind) {
    {
        std::lock_guard lock(mutex_);
        // Counted before submitting, so waitUntilIdle can't see idle between the submit and the
        // task starting.
        ++inFlight_;
    }
    pool_.submit(
        [this, work = std::move(work)] {
            // Any exception is swallowed, so the count always comes back down and waiters are
            // woken.
            try {
                work();
            } catch (...) {
            }
            std::lock_guard lock(mutex_);
            --inFlight_;
            changed_.notify_all();
        },
        kind);
}

void HarnessQueues::main(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
    changed_.notify_all();
}

bool HarnessQueues::onMainThread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == mainThread_;
}

void HarnessQueues::runMainLoop() {
    std::unique_lock lock(mutex_);
    // The calling thread becomes the main thread that onMainThread compares against.
    mainThread_ = std::this_thread::get_id();
    for (;;) {
        changed_.wait(lock, [&] { return !pending_.empty() || (stopping_ && idle()); });
        // The wait ends with an empty queue only once stopping and idle, so this is the sole exit.
        if (pending_.empty()) return;
        auto work = std::move(pending_.front());
        pending_.pop_front();
        ++running_;
        // Work runs unlocked so it can post more main work or background tasks, while running_
        // keeps idle() false until it finishes.
        lock.unlock();
        try {
            work();
        } catch (const std::exception&) {
        }
        lock.lock();
        --running_;
        changed_.notify_all();
    }
}

void HarnessQueues::stop() {
    std::lock_guard lock(mutex_);
    // Queued work isn't dropped; the loop keeps going until everything is idle.
    stopping_ = true;
    changed_.notify_all();
}

void HarnessQueues::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    // Woken by every change to pending, running or in-flight counts.
    changed_.wait(lock, [&] { return idle(); });
}

}  // namespace qb::harness
