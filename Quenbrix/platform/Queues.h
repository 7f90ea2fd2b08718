#pragma once

#include <functional>

namespace qb {

// Where work runs. Page messages and answers live on the main thread; anything
// that scans, measures or waits on a tool goes to a background worker.
class Queues {
public:
    virtual ~Queues() = default;
    virtual void background(std::function<void()> work) = 0;
    // Runs `work` on the main thread, after the current event; safe from any thread.
    virtual void main(std::function<void()> work) = 0;
    virtual bool onMainThread() const = 0;
};

}  // namespace qb
