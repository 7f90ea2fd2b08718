#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <semaphore>

#include "platform/WorkerPool.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// Opens once; tasks that wait on it hold their worker until then.
struct Gate {
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
    void open() { promise.set_value(); }
    void wait() const { opened.wait(); }
};

TEST(WorkerPoolTest, NeverRunsMoreTasksAtOnceThanItHasWorkers) {
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    std::latch finished(6);
    Gate gate;
    WorkerPool pool(2);  // last, so it is gone before what its tasks still touch
    for (int i = 0; i < 6; ++i) {
        pool.submit([&, i] {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            if (i < 2) gate.wait();  // hold both workers so the rest must queue
            --running;
            finished.count_down();
        });
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(most.load(), 2);
    gate.open();
    finished.wait();
    EXPECT_EQ(most.load(), 2);
}

TEST(WorkerPoolTest, QuitWaitsForDestructiveWorkAndDropsQueuedScans) {
    WorkerPool pool(1);
    Gate started;
    std::atomic<bool> removalDone = false;
    std::atomic<bool> queuedRemovalDone = false;
    std::atomic<bool> scanRan = false;
    pool.submit(
        [&] {
            started.open();
            std::this_thread::sleep_for(100ms);
            removalDone = true;
        },
        Work::destructive);
    pool.submit([&] { scanRan = true; });
    pool.submit([&] { queuedRemovalDone = true; }, Work::destructive);
    started.wait();
    pool.finishDestructiveWork();
    EXPECT_TRUE(removalDone);
    EXPECT_TRUE(queuedRemovalDone);
    EXPECT_FALSE(scanRan);
    pool.submit([&] { scanRan = true; }, Work::destructive);  // too late: the app is quitting
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(scanRan);
}

TEST(WorkerPoolTest, QuitDoesNotWaitForARunningScan) {
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<Gate>();
    {
        WorkerPool pool(1);
        pool.submit([gate, started] {
            started->open();
            gate->wait();
        });
        started->wait();
        const auto asked = std::chrono::steady_clock::now();
        pool.finishDestructiveWork();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    }
    gate->open();  // the abandoned scan ends on its own, after the pool is gone
}

TEST(WorkerPoolTest, AThrowingTaskIsLoggedAndTheWorkerCarriesOn) {
    std::mutex mutex;
    std::vector<std::string> faults;
    std::binary_semaphore after(0);  // before the pool: its task may still be releasing it
    WorkerPool pool(1, [&](const std::string& what) {
        const std::lock_guard lock(mutex);
        faults.push_back(what);
    });
    pool.submit([] { throw std::runtime_error("disk vanished"); });
    pool.submit([] { throw 42; });
    pool.submit([&] { after.release(); });
    ASSERT_TRUE(after.try_acquire_for(5s));
    const std::lock_guard lock(mutex);
    EXPECT_EQ(faults, (std::vector<std::string>{"disk vanished", "unknown exception"}));
}

// What a library keeps per thread (OpenSSL's error state, say) is released when the
// thread ends; a pool that let idle workers end after it was gone left that to race
// the process's exit, which the leak checker reported.
std::atomic<int> threadsEnded = 0;
struct ThreadState {
    ~ThreadState() { ++threadsEnded; }
};
thread_local ThreadState threadState;

TEST(WorkerPoolTest, IdleWorkersHaveEndedWhenThePoolIsGone) {
    threadsEnded = 0;
    {
        // Made before the pool, so it outlives the tasks still returning from their wait.
        std::latch allStarted(3);
        WorkerPool pool(3);
        for (int i = 0; i < 3; ++i) {
            // Destructive, so the pool's end waits for the tasks themselves to be over.
            pool.submit(
                [&] {
                    (void)&threadState;            // made on this worker
                    allStarted.arrive_and_wait();  // so each task holds a worker of its own
                },
                Work::destructive);
        }
        allStarted.wait();
    }
    EXPECT_EQ(threadsEnded.load(), 3);
}

TEST(WorkerPoolTest, DefaultSizeLeavesRoomForWaitingOnDisksAndTools) {
    EXPECT_GT(WorkerPool::defaultSize(), std::max(std::thread::hardware_concurrency(), 1u));
}

}  // namespace
}  // namespace qb
