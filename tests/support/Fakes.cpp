/*
 * Implements scripted fakes for the app's outside effects. The alert, folder chooser, admin shell
 * and helper fakes answer from queues the test fills, and fall back to a cancel, no folder or an
 * unavailable result when those queues are empty; the others record calls, answer from recordings
 * or act on a real folder. ManualQueues holds background and main work in one list until drain
 * runs it on the calling thread. World wires every fake into one Services and a real PageBridge
 * whose posted scripts RecordingPage decodes, and send delivers a message and then drains.
 */
#include "support/Fakes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qb::test {

int FakeAlerts::ask(const AlertRequest& request) {
    std::lock_guard lock(mutex_);
    shown.push_back(request);
    // whileAsking runs with the lock held, so it must not call ask on this same object.
    if (whileAsking) whileAsking();
    // Unscripted: the request's cancel button index, or -1 when it has none.
    if (answers.empty()) return cancelButtonIndex(request).value_or(-1);
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<std::string> FakeFolderChooser::chooseFolder(const std::string& title) {
    titles.push_back(title);
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
}

bool FakeDesktop::startDetached(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> line{path};
    line.insert(line.end(), args.begin(), args.end());
    detached.push_back(std::move(line));
    // The call is recorded even when startFails makes it report failure.
    return !startFails;
}

std::optional<nlohmann::json> MemoryDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryDefaults::setValue(const std::string& key, const nlohmann::json& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

void ManualQueues::background(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
}

void ManualQueues::main(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
}

void ManualQueues::drain() {
    // The lock is dropped before each task runs, so tasks may queue more work, which this loop
    // also runs; it returns only once the list is empty.
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) return;
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        next();
    }
}

void FakeToolRunner::record(std::string path, std::vector<std::string> args, ToolResult result) {
    recordings.push_back({std::move(path), std::move(args), false, std::move(result)});
}

void FakeToolRunner::recordAny(std::string path, ToolResult result) {
    recordings.push_back({std::move(path), {}, true, std::move(result)});
}

ToolOutcome FakeToolRunner::run(const std::string& path, const std::vector<std::string>& args,
                                const ToolOptions& options) {
    std::lock_guard lock(mutex_);
    calls.push_back({path, args, options});
    // Recordings are tried in the order they were added; the first with the same path and either
    // anyArgs or identical arguments wins.
    for (const auto& recording : recordings) {
        if (recording.path == path && (recording.anyArgs || recording.args == args)) {
            return recording.result;
        }
    }
    // An unmatched call behaves like a missing program, with ENOENT.
    return errnoError(ENOENT, "couldn't run " + path);
}

TrashOutcome FakeTrash::moveToTrash(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const auto& failing : failFor) {
        if (failing == path) return {false, "", "The operation couldn’t be completed."};
    }
    if (folder.empty()) return {false, "", "There is no Trash here."};
    // Keeps only the final path component; with no slash, rfind gives npos and npos + 1 wraps to
    // 0, so the whole path becomes the name.
    const auto name = path.substr(path.rfind('/') + 1);
    std::string destination = folder + "/" + name;
    struct stat existing {};
    // Never overwrite: while anything, a dangling link included, has the name, try "name 2", "name
    // 3" and so on.
    for (int n = 2; ::lstat(destination.c_str(), &existing) == 0; ++n) {
        destination = folder + "/" + name + " " + std::to_string(n);
    }
    if (::rename(path.c_str(), destination.c_str()) != 0) {
        return {false, "", std::strerror(errno)};
    }
    trashed.push_back(path);
    return {true, destination, ""};
}

AdminOutcome FakeAdminShell::runAdminScript(const std::string& command) {
    scripts.push_back(command);
    if (answers.empty()) return {false, true, "Cancelled."};
    auto answer = answers.front();
    answers.pop_front();
    return answer;
}

HelperOutcome FakeHelper::call(const std::string& operation, const std::vector<std::string>& args) {
    calls.push_back({operation, args, {}});
    if (answers.empty()) return HelperOutcome::unavailable("the helper isn't installed");
    auto answer = answers.front();
    answers.pop_front();
    return answer;
}

std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

std::optional<RecordingPage::Answer> decodeAnswerScript(const std::string& script) {
    const auto answer = parseAnswerScript(script);
    if (!answer) return std::nullopt;
    // Parses without exceptions; a malformed payload gives no answer instead of throwing.
    auto payload = nlohmann::json::parse(answer->json, nullptr, false);
    if (payload.is_discarded()) return std::nullopt;
    return RecordingPage::Answer{answer->callback, std::move(payload), script};
}

void RecordingPage::evaluateScript(const std::string& script) {
    if (auto answer = decodeAnswerScript(script)) answers.push_back(std::move(*answer));
}

std::vector<nlohmann::json> RecordingPage::payloads(const std::string& callback) const {
    std::vector<nlohmann::json> found;
    for (const auto& answer : answers) {
        if (answer.callback == callback) found.push_back(answer.payload);
    }
    return found;
}

// The fake members are declared before services, so they are already constructed by the time it is
// initialised from them.
World::World(std::string home, std::function<void(PageBridge&)> registerActions)
    : services{home,     home + "/.local/share",
               "",       alerts,
               folders,  desktop,
               defaults, clock,
               queues,   trash,
               tools,    admin,
               helper} {
    bridge = PageBridge::create(services, page);
    if (registerActions) registerActions(*bridge);
}

void World::send(const nlohmann::json& message) {
    bridge->receive(message);
    queues.drain();
}

}  // namespace qb::test
