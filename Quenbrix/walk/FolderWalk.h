#pragma once

// The walk behind the file search and the duplicate finder: folders are read
// by several threads at once, yet every entry keeps its place in the order a
// one-thread, depth-first walk in listing order would meet it, so answers can
// be put back into that order whatever the threads did.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct WalkFolder {
    std::string path;
    // The listing index of each folder on the way down from the root (empty for the root).
    std::vector<std::uint32_t> key;
};

// True when entry `a` of folder `fa` comes before entry `b` of folder `fb` in
// the one-thread, depth-first listing order.
bool listedBefore(const WalkFolder& fa, std::uint32_t a, const WalkFolder& fb, std::uint32_t b);

class FolderWalk {
  public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    // visit(worker, folder, fd, buffer): reads the open folder (getdents into
    // the worker's own buffer of kBufferSize bytes) and queues child folders
    // with `enqueue`. The descriptor is closed after the visit.
    using Visit = std::function<void(unsigned, const WalkFolder&, int, char*)>;

    explicit FolderWalk(unsigned width);

    // Walks from `root` with `width` threads (the caller's included). A root
    // that cannot be opened as a folder (a link to one included) visits nothing.
    void run(const std::string& root, const Visit& visit);
    // Queues the child folder `name` of `parent`, met at listing index `index`.
    void enqueue(const WalkFolder& parent, std::string_view name, std::uint32_t index);
    // No folder is opened after this; those queued are dropped.
    void stop() { stopped_.store(true, std::memory_order_relaxed); }
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
    unsigned width() const { return width_; }

  private:
    void work(unsigned worker, const Visit& visit);

    const unsigned width_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<WalkFolder> folders_;  // never shrinks while walking: references stay valid
    std::vector<const WalkFolder*> stack_;
    std::int64_t outstanding_ = 0;  // folders queued or being read
    std::atomic<bool> stopped_{false};
};

// What a walk of entries visits, and when it stops on its own.
struct EntryRules {
    bool hidden = false;          // names starting with "." and all below them included
    std::int64_t entries = 0;     // entries visited before the walk stops
    std::function<bool()> spent;  // read when each folder opens and every 1024 entries
};

// Whether the walk goes into an entry: a folder it should read, or anything else.
enum class Descend { no, yes };

// visit(worker, folder, fd, name, d_type, index): one counted entry of the
// open folder `fd`, met at listing index `index`, on worker thread `worker`.
using EntryVisit = std::function<Descend(unsigned, const WalkFolder&, int, const char*,
                                         unsigned char, std::uint32_t)>;

// Walks the entries below `root` with `walk`'s threads, counting each visited
// entry once. True when the entry cap or the time budget stopped the walk
// (a visit may also stop it, with walk.stop()).
bool walkEntries(FolderWalk& walk, const std::string& root, const EntryRules& rules,
                 const EntryVisit& visit);

// The worker count for the search and the duplicate finder: the machine's
// cores, at most 8.
unsigned findWidth();

}  // namespace qb
