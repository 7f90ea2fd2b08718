#include "platform/WorkerPool.h"

#include <algorithm>

namespace qb {
namespace {

// Workers beyond the core count: most background tasks wait on a disk or a tool.
constexpr unsigned kInputOutputAllowance = 2;

}  // namespace

WorkerPool::WorkerPool(unsigned workers, FaultLog log) : state_(std::make_shared<State>()) {
    state_->log = std::move(log);
    workers = std::max(workers, 1u);
    state_->busy.assign(workers, false);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([state = state_, i] { workLoop(state, i); });
    }
}

WorkerPool::~WorkerPool() {
    finishDestructiveWork();
    // A worker outside a task can take nothing more and is leaving: wait for it to be
    // gone, so what its thread held (libraries' thread-local state) is released before
    // the process ends. One still in a scan finishes it alone.
    std::vector<bool> busy;
    {
        const std::lock_guard lock(state_->mutex);
        busy = state_->busy;
    }
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        if (busy[i]) {
            workers_[i].detach();
        } else {
            workers_[i].join();
        }
    }
}

unsigned WorkerPool::defaultSize() {
    return std::max(std::thread::hardware_concurrency(), 1u) + kInputOutputAllowance;
}

void WorkerPool::submit(std::function<void()> task, Work kind) {
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->queue.push_back({std::move(task), kind});
    }
    state_->wake.notify_one();
}

void WorkerPool::finishDestructiveWork() {
    std::unique_lock lock(state_->mutex);
    if (!state_->stopping) {
        state_->stopping = true;
        auto& queue = state_->queue;
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [](const Task& task) { return task.kind == Work::scan; }),
                    queue.end());
        state_->wake.notify_all();
    }
    state_->settled.wait(lock, [this] {
        const auto& queue = state_->queue;
        return state_->destructiveRunning == 0 &&
               std::none_of(queue.begin(), queue.end(),
                            [](const Task& task) { return task.kind == Work::destructive; });
    });
}

void WorkerPool::workLoop(const std::shared_ptr<State>& state, std::size_t index) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->queue.empty()) return;  // stopping, and nothing destructive is left
        Task task = std::move(state->queue.front());
        state->queue.pop_front();
        const bool destructive = task.kind == Work::destructive;
        if (destructive) ++state->destructiveRunning;
        state->busy[index] = true;
        lock.unlock();
        try {
            task.run();
        } catch (const std::exception& error) {
            if (state->log) state->log(error.what());
        } catch (...) {
            if (state->log) state->log("unknown exception");
        }
        task.run = nullptr;  // release what the task captured before waking anyone
        lock.lock();
        state->busy[index] = false;
        if (destructive) --state->destructiveRunning;
        state->settled.notify_all();
    }
}

}  // namespace qb
