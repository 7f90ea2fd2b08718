#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb {

// What a background task is, for the app's quit: a scan may be dropped half-way, a
// removal or a move once started must not leave a half-written manifest behind.
enum class Work { scan, destructive };

// A fixed set of worker threads; tasks run in the order they were given.
class WorkerPool {
  public:
    // Reports a task's exception; the worker itself carries on.
    using FaultLog = std::function<void(const std::string& what)>;

    explicit WorkerPool(unsigned workers, FaultLog log = {});
    // Abandons whatever is still queued or running that is not destructive.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The app's size: one worker per core, plus a few that mostly wait on disks and tools.
    static unsigned defaultSize();

    void submit(std::function<void()> task, Work kind = Work::scan);

    // Stops taking tasks, drops queued scans and returns once every destructive task,
    // queued or started, has ended. Scans still running are left to the process's end.
    void finishDestructiveWork();

  private:
    struct Task {
        std::function<void()> run;
        Work kind;
    };
    // Shared with the workers, so a worker stuck in an abandoned scan outlives the pool.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable settled;
        std::deque<Task> queue;
        int destructiveRunning = 0;
        bool stopping = false;
        std::vector<bool> busy;  // per worker: inside a task
        FaultLog log;
    };
    static void workLoop(const std::shared_ptr<State>& state, std::size_t index);
    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

}  // namespace qb
