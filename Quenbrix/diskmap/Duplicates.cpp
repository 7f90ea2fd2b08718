#include "diskmap/Duplicates.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <thread>

#include "diskmap/Safety.h"
#include "walk/FolderWalk.h"
#include "walk/Listing.h"

namespace qb {
namespace {

using Digest = std::array<unsigned char, 32>;

constexpr std::size_t kReadSize = 256 * 1024;
constexpr std::int64_t kHeadBytes = 4096;
// Buckets are hashed in batches, so that the threads share a batch's files
// while the budget is still checked before every bucket.
constexpr std::size_t kBatchFiles = 2048;
constexpr std::int64_t kBatchBytes = std::int64_t{1} << 30;

// One regular file met by the walk; its name lives in its worker's name pool.
struct Record {
    std::int64_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
    const WalkFolder* folder = nullptr;
    std::uint32_t index = 0;
    std::uint32_t nameAt = 0;
    std::uint32_t worker = 0;
};

struct WorkerFinds {
    std::vector<Record> records;
    std::string names;  // each name ends in NUL
};

struct Candidate {
    std::string path;
    std::int64_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
    double mtime = 0;
    bool readable = false;
    std::size_t head = 0;  // a quick hash of the first kHeadBytes
    Digest prefix{};
    Digest full{};
    EVP_MD_CTX* rest = nullptr;  // the digest state after the prefix, for files longer than it
};

struct Bucket {
    std::size_t begin = 0, end = 0;
};

struct MdDeleter {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// What each hashing thread owns: one digest context and one read buffer.
struct Hasher {
    std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx{EVP_MD_CTX_new()};
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
};

// body(hasher, i) for i in 0..count-1, on up to `width` threads taking indexes
// from one counter; each index runs once and writes only its own slot.
template <typename Body>
void forEachIndex(std::size_t count, unsigned width, const Body& body) {
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        Hasher hasher;
        for (std::size_t i; (i = next.fetch_add(1)) < count;) body(hasher, i);
    };
    const auto threads = std::clamp<std::size_t>(width, 1, count);
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
}

// Opens a candidate without following a link or waiting on a pipe, and only
// while it is still the same regular file of the same size.
int openSameFile(const Candidate& file, struct stat& info) {
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != file.device ||
        info.st_ino != file.inode || info.st_size != file.size) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly `want` bytes from `offset`; a short read is a failure.
bool readExactly(int fd, char* buffer, std::size_t want, off_t offset) {
    std::size_t got = 0;
    while (got < want) {
        const auto n = ::pread(fd, buffer + got, want - got, offset + static_cast<off_t>(got));
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void hashHead(Hasher& hasher, Candidate& file) {
    struct stat info {};
    const int fd = openSameFile(file, info);
    if (fd < 0) return;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(file.size, kHeadBytes));
    const bool ok = readExactly(fd, hasher.buffer.get(), want, 0);
    ::close(fd);
    if (!ok) return;
    file.head = std::hash<std::string_view>{}(std::string_view(hasher.buffer.get(), want));
    file.readable = true;
}

void hashPrefix(const EVP_MD* md, Hasher& hasher, Candidate& file) {
    struct stat info {};
    const int fd = openSameFile(file, info);
    if (fd < 0) return;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(file.size, kPrefixBytes));
    EVP_MD_CTX* ctx = hasher.ctx.get();
    bool ok = readExactly(fd, hasher.buffer.get(), want, 0) &&
              EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
              EVP_DigestUpdate(ctx, hasher.buffer.get(), want) == 1;
    ::close(fd);
    if (ok && file.size > static_cast<std::int64_t>(kPrefixBytes)) {
        // The whole-file digest goes on from here instead of reading the prefix again.
        file.rest = EVP_MD_CTX_new();
        ok = file.rest && EVP_MD_CTX_copy_ex(file.rest, ctx) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(ctx, file.prefix.data(), nullptr) == 1;
    if (!ok) return;
    file.mtime = epochSeconds(info.st_mtim);
    file.readable = true;
    // A file no longer than the prefix is whole already.
    if (!file.rest) file.full = file.prefix;
}

void hashRest(Hasher& hasher, Candidate& file) {
    file.readable = false;
    struct stat info {};
    const int fd = openSameFile(file, info);
    if (fd < 0) return;
    EVP_MD_CTX* ctx = hasher.ctx.get();
    bool ok = EVP_MD_CTX_copy_ex(ctx, file.rest) == 1;
    for (auto offset = static_cast<std::int64_t>(kPrefixBytes); ok && offset < file.size;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(kReadSize), file.size - offset));
        ok = readExactly(fd, hasher.buffer.get(), want, static_cast<off_t>(offset)) &&
             EVP_DigestUpdate(ctx, hasher.buffer.get(), want) == 1;
        offset += static_cast<std::int64_t>(want);
    }
    ::close(fd);
    if (!ok || EVP_DigestFinal_ex(ctx, file.full.data(), nullptr) != 1) return;
    file.mtime = epochSeconds(info.st_mtim);
    file.readable = true;
}

// Groups the readable files among `members` by `key`, in the order each
// group's first file comes; only groups of two or more.
template <typename Key>
std::vector<std::vector<std::size_t>> groupBy(const std::vector<Candidate>& files,
                                              const std::vector<std::size_t>& members,
                                              const Key& key) {
    std::vector<std::vector<std::size_t>> groups;
    std::map<decltype(key(files[0])), std::size_t> where;
    for (const auto i : members) {
        if (!files[i].readable) continue;
        const auto [it, added] = where.try_emplace(key(files[i]), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    std::erase_if(groups, [](const auto& group) { return group.size() < 2; });
    return groups;
}

// A set found in one bucket, with what orders it among the bucket's sets: the
// first file of its 64 KiB group, then its own first file.
struct Found {
    std::size_t prefixFirst = 0;
    std::size_t first = 0;
    std::vector<std::size_t> files;
};

constexpr std::size_t kLockstepMembers = 64;
constexpr std::size_t kLockstepBuffers = 8 << 20;  // bytes of chunk buffers per job

// Compares one group of same-size files side by side, a chunk at a time.
// Files whose chunks are equal so far stay in one class; a file whose content
// so far matches no other is dropped at once, as it can be no copy. Byte for
// byte is stronger than any digest, so nothing here is hashed: the groups are
// those of equal 64 KiB prefixes and of equal whole contents, the same as
// SHA-256 digests of each file would give, for a fraction of the work.
void compareSideBySide(std::vector<Candidate>& files, const std::vector<std::size_t>& group,
                       std::vector<Found>& found) {
    struct Member {
        std::size_t file;
        int fd;
        std::size_t prefixFirst = 0;
    };
    std::vector<Member> members;
    for (const auto i : group) {
        struct stat info {};
        const int fd = openSameFile(files[i], info);
        if (fd < 0) continue;
        files[i].mtime = epochSeconds(info.st_mtim);
        members.push_back({i, fd});
    }
    const auto size = members.empty() ? 0 : files[members[0].file].size;
    const std::size_t chunk = std::clamp<std::size_t>(
        kLockstepBuffers / std::max<std::size_t>(members.size(), 1) & ~std::size_t{4095}, 16384,
        kReadSize);
    const auto buffers = std::make_unique_for_overwrite<char[]>(chunk * members.size());
    const auto bufferOf = [&](std::size_t m) { return buffers.get() + m * chunk; };

    // Each class: indexes into `members` of files with one content so far.
    std::vector<std::vector<std::size_t>> classes;
    if (members.size() >= 2) {
        classes.emplace_back(members.size());
        for (std::size_t m = 0; m < members.size(); ++m) classes[0][m] = m;
    }
    const auto prefixEnd = std::min<std::int64_t>(size, kPrefixBytes);
    for (std::int64_t offset = 0; offset < size && !classes.empty();) {
        // A chunk never straddles the end of the 64 KiB prefix.
        auto want = std::min<std::int64_t>(static_cast<std::int64_t>(chunk), size - offset);
        if (offset < prefixEnd) want = std::min(want, prefixEnd - offset);
        const auto bytes = static_cast<std::size_t>(want);
        std::vector<std::vector<std::size_t>> next;
        for (const auto& cls : classes) {
            std::vector<std::size_t> read;
            for (const auto m : cls) {
                if (readExactly(members[m].fd, bufferOf(m), bytes, static_cast<off_t>(offset)))
                    read.push_back(m);
            }
            // Split by this chunk's bytes, in member order.
            std::vector<std::vector<std::size_t>> parts;
            for (const auto m : read) {
                auto part = std::find_if(parts.begin(), parts.end(), [&](const auto& p) {
                    return std::memcmp(bufferOf(p.front()), bufferOf(m), bytes) == 0;
                });
                if (part == parts.end())
                    parts.push_back({m});
                else
                    part->push_back(m);
            }
            for (auto& part : parts) {
                if (part.size() >= 2) next.push_back(std::move(part));
            }
        }
        classes = std::move(next);
        offset += want;
        if (offset == prefixEnd) {
            for (const auto& cls : classes) {
                for (const auto m : cls) members[m].prefixFirst = members[cls.front()].file;
            }
        }
    }
    for (const auto& cls : classes) {
        Found set;
        set.prefixFirst = members[cls.front()].prefixFirst;
        set.first = members[cls.front()].file;
        for (const auto m : cls) set.files.push_back(members[m].file);
        found.push_back(std::move(set));
    }
    for (const auto& member : members) ::close(member.fd);
}

// A group with many files is hashed file by file instead, so that the
// buffers and descriptors of one group stay bounded.
void hashOneByOne(const EVP_MD* md, unsigned width, std::vector<Candidate>& files,
                  const std::vector<std::size_t>& group, std::vector<Found>& found) {
    for (const auto i : group) files[i].readable = false;
    forEachIndex(group.size(), width,
                 [&](Hasher& hasher, std::size_t k) { hashPrefix(md, hasher, files[group[k]]); });
    const auto prefixGroups = groupBy(files, group, [](const Candidate& f) { return f.prefix; });
    std::vector<std::size_t> longer;
    for (const auto& same : prefixGroups) {
        for (const auto i : same) {
            if (files[i].rest) longer.push_back(i);
        }
    }
    forEachIndex(longer.size(), width,
                 [&](Hasher& hasher, std::size_t k) { hashRest(hasher, files[longer[k]]); });
    for (const auto& same : prefixGroups) {
        for (auto& whole : groupBy(files, same, [](const Candidate& f) { return f.full; })) {
            found.push_back({same.front(), whole.front(), std::move(whole)});
        }
    }
}

// Hashes a batch of buckets and appends the sets it holds, in bucket order.
//
// Before the 64 KiB stage, files are told apart by a quick hash of their first
// 4 KiB: two files that differ there cannot share a 64 KiB digest, so only
// files that might are read further. This keeps the sets and their order;
// it only spares reading and hashing most files whose size merely collides.
void hashBatch(const EVP_MD* md, unsigned width, std::vector<Candidate>& files,
               const std::vector<Bucket>& buckets, std::vector<DupSet>& sets) {
    forEachIndex(files.size(), width,
                 [&](Hasher& hasher, std::size_t i) { hashHead(hasher, files[i]); });

    struct Job {
        std::size_t bucket;
        std::vector<std::size_t> group;
    };
    std::vector<Job> sideBySide, oneByOne;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        std::vector<std::size_t> members;
        for (auto i = buckets[b].begin; i < buckets[b].end; ++i) members.push_back(i);
        for (auto& group : groupBy(files, members, [](const Candidate& f) { return f.head; })) {
            auto& jobs = group.size() <= kLockstepMembers ? sideBySide : oneByOne;
            jobs.push_back({b, std::move(group)});
        }
    }
    std::vector<std::vector<Found>> found(buckets.size());
    // Jobs come largest files first (buckets fall in size along the batch).
    std::vector<std::vector<Found>> perJob(sideBySide.size());
    forEachIndex(sideBySide.size(), width, [&](Hasher&, std::size_t j) {
        compareSideBySide(files, sideBySide[j].group, perJob[j]);
    });
    for (std::size_t j = 0; j < sideBySide.size(); ++j) {
        auto& into = found[sideBySide[j].bucket];
        into.insert(into.end(), perJob[j].begin(), perJob[j].end());
    }
    for (const auto& job : oneByOne) hashOneByOne(md, width, files, job.group, found[job.bucket]);

    for (auto& bucketSets : found) {
        // As if the 64 KiB digests had been grouped over the whole bucket.
        std::sort(bucketSets.begin(), bucketSets.end(), [](const Found& a, const Found& b) {
            return std::pair(a.prefixFirst, a.first) < std::pair(b.prefixFirst, b.first);
        });
        for (const auto& one : bucketSets) {
            DupSet set;
            set.bytes = files[one.first].size;
            for (const auto i : one.files) {
                set.files.push_back(
                    {files[i].path, files[i].mtime, files[i].device, files[i].inode});
            }
            sets.push_back(std::move(set));
        }
    }
    for (auto& file : files) EVP_MD_CTX_free(file.rest);
}

}  // namespace

DupOutcome findDuplicates(const std::string& root, bool hidden, const Clock& clock,
                          const DuplicateLimits& limits, unsigned width) {
    const auto deadline = clock.now() + limits.budget;
    const auto passed = [&] { return clock.now() > deadline; };
    if (width == 0) width = findWidth();

    // ---- walk: one record per regular file large enough ----
    FolderWalk walk(width);
    std::vector<WorkerFinds> finds(walk.width());
    const auto visit = [&](unsigned worker, const WalkFolder& folder, int fd, const char* name,
                           unsigned char type, std::uint32_t at) {
        if (type == DT_DIR) return Descend::yes;
        if (type != DT_REG && type != DT_UNKNOWN) return Descend::no;
        struct stat info {};
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Descend::no;
        if (S_ISDIR(info.st_mode)) return Descend::yes;
        if (!S_ISREG(info.st_mode) || info.st_size < limits.smallest) return Descend::no;
        auto& mine = finds[worker];
        mine.records.push_back({info.st_size, info.st_dev, info.st_ino, &folder, at,
                                static_cast<std::uint32_t>(mine.names.size()), worker});
        mine.names.append(name, std::strlen(name) + 1);
        return Descend::no;
    };
    bool bounded = false;
    if (root.starts_with("/"))
        bounded = walkEntries(walk, root, {hidden, limits.entries, passed}, visit);

    // ---- size buckets, in a fixed order: larger sizes first, files in listing order ----
    std::vector<Record> records;
    for (auto& mine : finds) {
        records.insert(records.end(), mine.records.begin(), mine.records.end());
        mine.records = {};
    }
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return a.size > b.size; });
    const auto pathOf = [&](const Record& r) {
        const auto& folder = r.folder->path;
        const char* name = finds[r.worker].names.data() + r.nameAt;
        return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
    };

    DupOutcome outcome;
    std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    std::vector<Candidate> batch;
    std::vector<Bucket> buckets;
    std::int64_t batchBytes = 0;
    const auto flush = [&] {
        if (md) hashBatch(md.get(), width, batch, buckets, outcome.sets);
        batch.clear();
        buckets.clear();
        batchBytes = 0;
    };
    for (std::size_t begin = 0; begin < records.size();) {
        auto end = begin + 1;
        while (end < records.size() && records[end].size == records[begin].size) ++end;
        const auto run = std::span(records).subspan(begin, end - begin);
        begin = end;
        if (run.size() < 2) continue;  // a unique size is never read
        std::sort(run.begin(), run.end(), [](const Record& a, const Record& b) {
            return listedBefore(*a.folder, a.index, *b.folder, b.index);
        });
        // Hard links of one file are that one file, met first under its first path.
        std::vector<const Record*> distinct;
        std::set<std::pair<dev_t, ino_t>> seen;
        for (const auto& record : run) {
            if (seen.emplace(record.device, record.inode).second) distinct.push_back(&record);
        }
        if (distinct.size() < 2) continue;
        if (passed()) {
            outcome.truncated = true;
            break;
        }
        Bucket bucket{batch.size(), batch.size() + distinct.size()};
        for (const auto* record : distinct) {
            Candidate file;
            file.path = pathOf(*record);
            file.size = record->size;
            file.device = record->device;
            file.inode = record->inode;
            batch.push_back(std::move(file));
        }
        buckets.push_back(bucket);
        batchBytes += run.front().size * static_cast<std::int64_t>(distinct.size());
        if (batch.size() >= kBatchFiles || batchBytes >= kBatchBytes) flush();
    }
    flush();
    outcome.truncated = outcome.truncated || bounded;
    std::stable_sort(outcome.sets.begin(), outcome.sets.end(),
                     [](const DupSet& a, const DupSet& b) { return a.wasted() > b.wasted(); });
    return outcome;
}

std::vector<DupSet> setsToSend(const DupOutcome& outcome, std::size_t limit) {
    std::vector<DupSet> sent(
        outcome.sets.begin(),
        outcome.sets.begin() + static_cast<std::ptrdiff_t>(std::min(limit, outcome.sets.size())));
    for (auto& set : sent) {
        std::stable_sort(set.files.begin(), set.files.end(),
                         [](const DupFile& a, const DupFile& b) { return a.mtime < b.mtime; });
    }
    return sent;
}

}  // namespace qb
