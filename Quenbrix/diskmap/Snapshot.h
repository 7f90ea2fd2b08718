#pragma once

// The folder totals of the last full measure, so that moving up and down the
// disk map answers without walking the disk again.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "walk/Sizing.h"

namespace qb {

// Folders only, never files: a home of a few hundred thousand folders stays
// within tens of megabytes, and a tree with more than `kSnapshotFolderLimit`
// folders is not kept at all (each level is then measured afresh).
inline constexpr std::size_t kSnapshotFolderLimit = 400'000;

class FolderSnapshot {
  public:
    // Starts over with the totals of a new measure of `root`.
    void reset(const std::string& root, FolderTotals totals);
    void clear();
    // The kept total of a folder at or below the root; nothing when it is not known.
    std::optional<std::int64_t> total(const std::string& folder) const;
    bool covers(const std::string& folder) const;
    // A fresh measure of `folder` (at or below the root) replaces what was kept
    // for it and below it, and the difference is carried to every folder above.
    void update(const std::string& folder, const std::optional<FolderTotals>& fresh,
                std::int64_t freshTotal);
    // The kept folders below `folder`, at most `depth` levels down, largest first
    // and at most `limit` of them (the picture of a folder needs no more).
    std::vector<std::pair<std::string, std::int64_t>> below(const std::string& folder, int depth,
                                                            std::size_t limit) const;
    std::size_t size() const;
    std::string root() const;

  private:
    mutable std::mutex mutex_;
    std::string root_;
    FolderTotals totals_;
};

// Whether `path` is `folder` itself or lies below it (both in standard form).
bool isAtOrBelow(const std::string& path, const std::string& folder);

}  // namespace qb
