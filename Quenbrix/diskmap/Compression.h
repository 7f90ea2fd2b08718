#pragma once

// Transparent compression of items in place, where the file system has it:
// on btrfs the item's data is rewritten compressed and what is written to it
// later compresses too. Other file systems are refused, never faked.

#include <cstdint>
#include <optional>
#include <string>

#include "privileged/CommandRunner.h"

namespace qb {

// statfs(2) f_type of btrfs.
inline constexpr std::int64_t kBtrfsMagic = 0x9123683E;

// What compression asks of the file system holding a path. Replaceable, so a
// test can stand a btrfs in for any folder.
class FileSystemProbe {
  public:
    virtual ~FileSystemProbe() = default;
    // Its type number (statfs f_type); nothing when it can't be read.
    virtual std::optional<std::int64_t> type(const std::string& path) = 0;
    // Its free bytes once pending writes have reached the disk; nothing when
    // it can't be read.
    virtual std::optional<std::int64_t> settledFree(const std::string& path) = 0;
};

// The real file system, through statfs(2) and syncfs(2).
class StatfsProbe final : public FileSystemProbe {
  public:
    std::optional<std::int64_t> type(const std::string& path) override;
    std::optional<std::int64_t> settledFree(const std::string& path) override;
};

// Whether the file system holding `path` can compress it in place.
bool compressesInPlace(FileSystemProbe& probe, const std::string& path);

struct CompressionOutcome {
    bool done = false;
    std::int64_t before = 0;  // bytes the item took on disk before
    std::int64_t after = 0;   // and after
};

// Compresses (or, with `decompress`, uncompresses) one item in place through
// the btrfs tool. `path` is absolute and screened by the caller; a link or an
// item on another file system fails without running anything.
CompressionOutcome compressInPlace(ToolRunner& tools, FileSystemProbe& probe,
                                   const std::string& path, bool decompress);

// The tool, and the arguments each step runs it with (in order).
inline constexpr const char* kBtrfsTool = "/usr/bin/btrfs";

}  // namespace qb
