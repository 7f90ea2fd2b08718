#pragma once

#include <functional>

namespace qb {

// Where work runs. Page messages and answers live on the main thread; anything
// that scans, measures or waits on a tool goes to a background worker.
class Queues {
  public:
    virtual ~Queues() = default;
    virtual void background(std::function<void()> work) = 0;
    // Background work that removes or moves the user's files: once started, the app
    // waits for it at quit, where plain background work is abandoned.
    virtual void destructive(std::function<void()> work) { background(std::move(work)); }
    // Runs `work` on the main thread, after the current event; safe from any thread.
    virtual void main(std::function<void()> work) = 0;
    virtual bool onMainThread() const = 0;
};

}  // namespace qb
