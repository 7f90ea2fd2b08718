/*
 * Each folder carries a key: the listing index of every folder on its path from the root.
 * listedBefore compares key plus entry index lexicographically, which gives the order a
 * one-thread, depth-first walk would use. FolderWalk shares one LIFO stack among `width` threads
 * under a mutex. run seeds the root, starts the helpers and works on the caller's thread too. A
 * worker pops a folder, opens it, calls the visit and counts it done. All workers return once
 * nothing is queued or being read. walkEntries adds the hidden filter, the entry cap, the time
 * budget and child queueing on top.
 */
#include "walk/FolderWalk.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "walk/Listing.h"

namespace qb {

// Entry 5 of key [2] is [2,5], and entry 0 of key [2,5] is [2,5,0]. Both match over the shorter
// length, so the shorter sequence comes first: a folder's own entry precedes everything inside it.
bool listedBefore(const WalkFolder& fa, std::uint32_t a, const WalkFolder& fb, std::uint32_t b) {
    const auto at = [](const WalkFolder& f, std::uint32_t last, std::size_t i) {
        return i < f.key.size() ? f.key[i] : last;
    };
    const auto na = fa.key.size() + 1, nb = fb.key.size() + 1;
    for (std::size_t i = 0; i < std::min(na, nb); ++i) {
        const auto x = at(fa, a, i), y = at(fb, b, i);
        if (x != y) return x < y;
    }
    return na < nb;
}

bool walkEntries(FolderWalk& walk, const std::string& root, const EntryRules& rules,
                 const EntryVisit& visit) {
    // spent() is read when each folder opens and then only once per 1024 counted entries, not once
    // per entry.
    constexpr std::uint32_t kEntriesBetweenClockReads = 1024;
    std::atomic<std::int64_t> visited{0};
    std::atomic<bool> bounded{false};
    const auto halt = [&] {
        bounded.store(true);
        walk.stop();
    };
    // Each worker reuses only its own slot, indexed by worker number, so no lock is needed.
    std::vector<std::vector<std::pair<std::string, std::uint32_t>>> children(walk.width());
    walk.run(root, [&](unsigned worker, const WalkFolder& folder, int fd, char* buffer) {
        if (rules.spent()) return halt();
        auto& subfolders = children[worker];
        subfolders.clear();
        std::uint32_t index = 0, sinceClock = 0;
        for (;;) {
            const long got = readEntries(fd, buffer, FolderWalk::kBufferSize);
            if (got <= 0) break;
            forEachEntry(buffer, got, [&](const char* name, unsigned char type) {
                // The index advances even for skipped hidden entries and after a stop, so it stays
                // the entry's position in the raw listing.
                const auto at = index++;
                if (walk.stopped()) return;
                if (!rules.hidden && name[0] == '.') return;
                // The count is shared by all threads. With entries = 3, calls that get back 0, 1
                // and 2 are visited and the fourth halts; with 0, the first entry halts.
                if (visited.fetch_add(1) >= rules.entries) return halt();
                if (++sinceClock == kEntriesBetweenClockReads) {
                    sinceClock = 0;
                    if (rules.spent()) return halt();
                }
                if (visit(worker, folder, fd, name, type, at) == Descend::yes)
                    subfolders.emplace_back(name, at);
            });
            // Child folders already collected are still queued below, but work drops them unopened
            // once the walk has stopped.
            if (walk.stopped()) break;
        }
        // Last queued, first read: the first child folder is read next.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            walk.enqueue(folder, it->first, it->second);
    });
    // Only halt sets this, so a stop made inside a visit returns false.
    return bounded.load();
}

unsigned findWidth() {
    // hardware_concurrency may report 0, which counts as 1; 16 cores give 8.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores == 0 ? 1u : cores, 1u, 8u);
}

// A width of 0 becomes 1.
FolderWalk::FolderWalk(unsigned width) : width_(std::max(1u, width)) {}

void FolderWalk::enqueue(const WalkFolder& parent, std::string_view name, std::uint32_t index) {
    WalkFolder child;
    child.path.reserve(parent.path.size() + name.size() + 1);
    child.path = parent.path;
    // Avoids a doubled slash under the root: "/" plus "usr" gives "/usr".
    if (child.path != "/") child.path += '/';
    child.path += name;
    child.key.reserve(parent.key.size() + 1);
    child.key = parent.key;
    child.key.push_back(index);
    std::lock_guard lock(mutex_);
    folders_.push_back(std::move(child));
    // The stack holds a pointer into the deque; push_back on a deque keeps the existing elements
    // in place, so the pointer stays valid.
    stack_.push_back(&folders_.back());
    // The child is counted before its parent is counted done, so the total cannot reach zero while
    // children are still waiting.
    ++outstanding_;
    wake_.notify_one();
}

void FolderWalk::run(const std::string& root, const Visit& visit) {
    {
        std::lock_guard lock(mutex_);
        folders_.push_back({root, {}});
        stack_.push_back(&folders_.back());
        outstanding_ = 1;
    }
    // The jthreads join when `helpers` goes out of scope, after the caller's own work has
    // returned.
    std::vector<std::jthread> helpers;
    helpers.reserve(width_ - 1);
    for (unsigned i = 1; i < width_; ++i)
        helpers.emplace_back([this, i, &visit] { work(i, visit); });
    work(0, visit);
}

void FolderWalk::work(unsigned worker, const Visit& visit) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    for (;;) {
        const WalkFolder* folder = nullptr;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !stack_.empty() || outstanding_ == 0; });
            // An empty stack after the wait means nothing is outstanding, so the walk is over.
            if (stack_.empty()) return;
            folder = stack_.back();
            stack_.pop_back();
        }
        // After a stop, folders are still popped and counted down without being opened, so the
        // count drains to zero.
        if (!stopped()) {
            const int fd = openFolder(folder->path);
            if (fd >= 0) {  // vanished, unreadable or replaced by a link: skipped
                visit(worker, *folder, fd, buffer.get());
                ::close(fd);
            }
        }
        std::lock_guard lock(mutex_);
        // The last folder done wakes every sleeping worker so they can all return.
        if (--outstanding_ == 0) wake_.notify_all();
    }
}

}  // namespace qb
