#include "diskmap/Compression.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "walk/Sizing.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

constexpr auto kPropertyLimit = 20s;
// Rewriting is proportional to the data: a minute to start with, plus a second
// for every 16 MiB (a slow disk with zstd keeps well above that), at most four hours.
constexpr std::int64_t kBytesPerSecond = 16 << 20;
constexpr auto kRewriteFloor = 60s;
constexpr auto kRewriteCeiling = std::chrono::seconds(4 * 3600);

std::chrono::milliseconds rewriteLimit(std::int64_t bytes) {
    const auto proportional = std::chrono::seconds(bytes / kBytesPerSecond);
    return std::min<std::chrono::milliseconds>(kRewriteFloor + proportional, kRewriteCeiling);
}

bool ran(ToolRunner& tools, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    ToolOptions options;
    options.timeLimit = limit;
    const auto result = tools.runTool(kBtrfsTool, args, options);
    return result && result->status == 0 && !result->timedOut;
}

}  // namespace

std::optional<std::int64_t> StatfsProbe::type(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.f_type);
}

std::optional<std::int64_t> StatfsProbe::settledFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // btrfs gives back the space of rewritten data only when its transaction commits.
    ::syncfs(fd);
    struct statfs info {};
    const bool read = ::fstatfs(fd, &info) == 0;
    ::close(fd);
    if (!read) return std::nullopt;
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_bsize);
}

bool compressesInPlace(FileSystemProbe& probe, const std::string& path) {
    return probe.type(path) == kBtrfsMagic;
}

CompressionOutcome compressInPlace(ToolRunner& tools, FileSystemProbe& probe,
                                   const std::string& path, bool decompress) {
    CompressionOutcome outcome;
    struct stat item {};
    // A link's target may lie anywhere; only the item itself is ever rewritten.
    if (!path.starts_with("/") || ::lstat(path.c_str(), &item) != 0 || S_ISLNK(item.st_mode) ||
        !compressesInPlace(probe, path)) {
        return outcome;
    }
    const bool folder = S_ISDIR(item.st_mode);
    // stat(2) on btrfs counts compressed data at its full size, so the space
    // won is read from the file system itself, around the rewrite.
    const auto size = itemSize(path);
    const auto freeBefore = probe.settledFree(path);

    // The property makes later writes follow (files created in a folder inherit
    // it); "none" keeps the rewritten data uncompressed even on a file system
    // mounted to compress.
    if (!ran(tools, {"property", "set", path, "compression", decompress ? "none" : "zstd"},
             kPropertyLimit)) {
        return outcome;
    }
    std::vector<std::string> rewrite{"filesystem", "defragment"};
    if (folder) rewrite.push_back("-r");
    if (!decompress) rewrite.push_back("-czstd");
    rewrite.push_back(path);
    if (!ran(tools, rewrite, rewriteLimit(size))) return outcome;

    const auto freeAfter = probe.settledFree(path);
    const std::int64_t won = freeBefore && freeAfter ? *freeAfter - *freeBefore : 0;
    outcome.done = true;
    if (decompress) {
        outcome.after = itemSize(path);
        outcome.before = std::clamp<std::int64_t>(outcome.after + won, 0, outcome.after);
    } else {
        outcome.before = size;
        outcome.after = std::clamp<std::int64_t>(size - won, 0, size);
    }
    return outcome;
}

}  // namespace qb
