#include "walk/Sizing.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "walk/Listing.h"

namespace qb {
namespace {

constexpr std::size_t kWalkBuffer = 64 * 1024;
// A walk that has not met this many folders on the calling thread stays on it:
// the cleanup scan measures thousands of small folders, and a thread start
// costs more than reading a few of them.
constexpr std::uint64_t kFoldersBeforeHelpers = 16;

// One folder whose child folders are still to be opened. Its descriptor stays
// open until the last of them has been (reference counted), then it closes.
struct FolderNode {
    int fd = -1;
    std::uint32_t id = 0;
    std::atomic<std::uint32_t> pending{0};
    std::string names;  // the child folders' names, each ending in NUL
};

// A folder to read: a child of `parent` named at `nameAt`, or a root by slot.
struct Item {
    FolderNode* parent = nullptr;
    std::uint32_t nameAt = 0;
    std::uint32_t slot = 0;
};

void release(FolderNode* node) {
    if (node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ::close(node->fd);
        delete node;
    }
}

void raiseDescriptorLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

// A parallel walk of one or more folder trees, summing the allocated bytes of
// regular files into one slot per tree. Each worker has its own LIFO stack of
// folders and steals the oldest (shallowest) folder of another when it runs
// dry; idle workers sleep until folders appear or the walk is over.
class Walk {
  public:
    Walk(const std::vector<std::string>& paths, unsigned width, std::size_t folderLimit = 0,
         WalkProgress* progress = nullptr)
        : paths_(paths),
          width_(std::max(1u, width)),
          folderLimit_(folderLimit),
          progress_(progress) {
        for (unsigned i = 0; i < width_; ++i) {
            workers_.push_back(std::make_unique<Worker>());
            workers_.back()->totals.assign(paths.size(), 0);
        }
    }

    // Walks the trees of the given slots; answers one total per path.
    std::vector<std::int64_t> run(const std::vector<std::uint32_t>& slots) {
        std::vector<std::int64_t> totals(paths_.size(), 0);
        if (slots.empty()) return totals;
        raiseDescriptorLimit();
        {
            Worker& caller = *workers_[0];
            for (const auto slot : slots) caller.stack.push_back({nullptr, 0, slot});
        }
        outstanding_.store(static_cast<std::int64_t>(slots.size()));
        available_.store(static_cast<std::int64_t>(slots.size()));
        work(0);
        for (auto& helper : helpers_) helper.join();
        for (const auto& worker : workers_) {
            for (size_t i = 0; i < totals.size(); ++i) totals[i] += worker->totals[i];
        }
        return totals;
    }

    // The total of every folder the walk read, by path, once the walk is over;
    // nothing when recording was off or more than the limit of folders were met.
    std::optional<FolderTotals> folderTotals() {
        if (folderLimit_ == 0 || overflow_.load()) return std::nullopt;
        const std::uint32_t count = nextId_.load();
        std::vector<Record> records(count);
        for (auto& worker : workers_) {
            for (auto& [id, record] : worker->records) records[id] = std::move(record);
            worker->records.clear();
        }
        // A folder's id is taken when it is read, after its parent's: parents come first.
        std::vector<std::string> paths(count);
        for (std::uint32_t id = 0; id < count; ++id) {
            const auto& record = records[id];
            paths[id] =
                record.parent == kNoParent
                    ? paths_[record.slot]
                    : (paths[record.parent] == "/" ? "" : paths[record.parent]) + "/" + record.name;
        }
        for (std::uint32_t id = count; id-- > 0;) {
            if (records[id].parent != kNoParent)
                records[records[id].parent].bytes += records[id].bytes;
        }
        FolderTotals totals;
        totals.reserve(count);
        for (std::uint32_t id = 0; id < count; ++id)
            totals.emplace(std::move(paths[id]), records[id].bytes);
        return totals;
    }

  private:
    static constexpr std::uint32_t kNoParent = UINT32_MAX;
    struct Record {
        std::uint32_t parent = kNoParent;
        std::uint32_t slot = 0;
        std::string name;
        std::int64_t bytes = 0;  // files directly inside, then the whole tree
    };

    struct Worker {
        std::mutex mutex;
        std::deque<Item> stack;
        std::vector<std::int64_t> totals;
        std::unique_ptr<char[]> buffer;
        std::vector<std::uint32_t> children;
        std::vector<std::pair<std::uint32_t, Record>> records;
    };

    void work(unsigned index) {
        Worker& me = *workers_[index];
        me.buffer = std::make_unique_for_overwrite<char[]>(kWalkBuffer);
        std::uint64_t folders = 0;
        for (;;) {
            Item item;
            if (take(index, item)) {
                read(me, item);
                if (index == 0 && helpers_.empty() && width_ > 1 &&
                    ++folders >= kFoldersBeforeHelpers && available_.load() >= 2) {
                    for (unsigned i = 1; i < width_; ++i)
                        helpers_.emplace_back([this, i] { work(i); });
                }
                if (outstanding_.fetch_sub(1) == 1) {
                    std::lock_guard lock(sleep_);
                    wake_.notify_all();
                }
                continue;
            }
            std::unique_lock lock(sleep_);
            sleepers_.fetch_add(1);
            wake_.wait(lock, [&] { return available_.load() > 0 || outstanding_.load() == 0; });
            sleepers_.fetch_sub(1);
            if (outstanding_.load() == 0) return;
        }
    }

    bool take(unsigned index, Item& item) {
        {
            Worker& me = *workers_[index];
            std::lock_guard lock(me.mutex);
            if (!me.stack.empty()) {
                item = me.stack.back();
                me.stack.pop_back();
                available_.fetch_sub(1);
                return true;
            }
        }
        for (unsigned step = 1; step < width_; ++step) {
            Worker& other = *workers_[(index + step) % width_];
            std::lock_guard lock(other.mutex);
            if (!other.stack.empty()) {
                item = other.stack.front();
                other.stack.pop_front();
                available_.fetch_sub(1);
                return true;
            }
        }
        return false;
    }

    void read(Worker& me, const Item& item) {
        int fd;
        const bool recording = folderLimit_ > 0 && !overflow_.load(std::memory_order_relaxed);
        Record record;
        if (item.parent) {
            const char* name = item.parent->names.data() + item.nameAt;
            fd = openFolderAt(item.parent->fd, name);
            if (recording && fd >= 0) {
                record.parent = item.parent->id;
                record.name = name;
            }
            release(item.parent);
        } else {
            fd = openFolder(paths_[item.slot]);
        }
        if (fd < 0) return;  // vanished, unreadable or replaced by a link: skipped
        std::uint32_t id = 0;
        if (recording) {
            id = nextId_.fetch_add(1);
            if (id >= folderLimit_) overflow_.store(true);
        }

        FolderNode* node = nullptr;
        me.children.clear();
        std::int64_t bytes = 0;
        std::int64_t seen = 0;
        char* const buffer = me.buffer.get();
        for (;;) {
            const long got = readEntries(fd, buffer, kWalkBuffer);
            if (got <= 0) break;
            forEachEntry(buffer, got, [&](const char* name, unsigned char type) {
                ++seen;
                if (type == DT_REG || type == DT_UNKNOWN) {
                    struct stat info;
                    if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
                    if (S_ISREG(info.st_mode)) {
                        bytes += static_cast<std::int64_t>(info.st_blocks) * 512;
                        return;
                    }
                    if (!S_ISDIR(info.st_mode)) return;
                    type = DT_DIR;
                }
                if (type != DT_DIR) return;
                if (!node) {
                    node = new FolderNode;
                    node->fd = fd;
                    node->id = id;
                }
                me.children.push_back(static_cast<std::uint32_t>(node->names.size()));
                node->names.append(name, std::strlen(name) + 1);
            });
        }
        me.totals[item.slot] += bytes;
        if (progress_) {
            progress_->items.fetch_add(seen, std::memory_order_relaxed);
            progress_->bytes.fetch_add(bytes, std::memory_order_relaxed);
            if (progress_->afterFolder) progress_->afterFolder();
        }
        if (recording) {
            record.slot = item.slot;
            record.bytes = bytes;
            me.records.emplace_back(id, std::move(record));
        }
        if (!node) {
            ::close(fd);
            return;
        }
        // Children are queued only once the names are final: a thief reads them.
        const auto count = static_cast<std::uint32_t>(me.children.size());
        node->pending.store(count, std::memory_order_release);
        {
            std::lock_guard lock(me.mutex);
            for (const auto at : me.children) me.stack.push_back({node, at, item.slot});
        }
        outstanding_.fetch_add(count);
        available_.fetch_add(count);
        if (sleepers_.load() > 0) {
            std::lock_guard lock(sleep_);
            wake_.notify_all();
        }
    }

    const std::vector<std::string>& paths_;
    const unsigned width_;
    const std::size_t folderLimit_;  // 0: no folder totals kept
    WalkProgress* const progress_;
    std::atomic<std::uint32_t> nextId_{0};
    std::atomic<bool> overflow_{false};
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> helpers_;
    std::atomic<std::int64_t> outstanding_{0};  // folders queued or being read
    std::atomic<std::int64_t> available_{0};    // folders queued
    std::atomic<int> sleepers_{0};
    std::mutex sleep_;
    std::condition_variable wake_;
};

}  // namespace

unsigned defaultWalkWidth() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores == 0 ? 2u : cores, 2u, 8u);
}

std::vector<std::int64_t> itemSizes(const std::vector<std::string>& paths, unsigned width) {
    std::vector<std::int64_t> sizes(paths.size(), 0);
    std::vector<std::uint32_t> folders;
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat info {};
        if (::lstat(paths[i].c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            folders.push_back(static_cast<std::uint32_t>(i));
        } else {
            sizes[i] = static_cast<std::int64_t>(info.st_blocks) * 512;
        }
    }
    if (folders.empty()) return sizes;
    Walk walk(paths, width == 0 ? defaultWalkWidth() : width);
    const auto totals = walk.run(folders);
    for (const auto slot : folders) sizes[slot] = totals[slot];
    return sizes;
}

std::vector<std::int64_t> folderSizesKeepingTotals(const std::vector<std::string>& folders,
                                                   std::size_t folderLimit,
                                                   std::optional<FolderTotals>& totals,
                                                   unsigned width, WalkProgress* progress) {
    Walk walk(folders, width == 0 ? defaultWalkWidth() : width,
              std::max<std::size_t>(1, folderLimit), progress);
    std::vector<std::uint32_t> slots(folders.size());
    for (size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<std::uint32_t>(i);
    auto sizes = walk.run(slots);
    totals = walk.folderTotals();
    return sizes;
}

std::int64_t folderSize(const std::string& path, unsigned width) {
    const std::vector<std::string> paths{path};
    Walk walk(paths, width == 0 ? defaultWalkWidth() : width);
    return walk.run({0})[0];
}

std::int64_t folderSize(const std::string& path) {
    return folderSize(path, 0);
}

std::int64_t itemSize(const std::string& path) {
    return itemSizes({path}, 0)[0];
}

}  // namespace qb
