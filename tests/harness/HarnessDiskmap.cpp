/*
 * Builds disk-map seams from two environment variables for harness runs: a sleep after each folder
 * a walk measures, and a file-system probe that reports one folder's subtree as btrfs while asking
 * the real statfs probe about everything else. When neither variable is set it returns nullopt, so
 * the default seams stay.
 */
#include "HarnessDiskmap.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "diskmap/Safety.h"

namespace qb::harness {
namespace {

// The real file system, except that one folder's items count as on btrfs.
class BtrfsBelow final : public FileSystemProbe {
  public:
    explicit BtrfsBelow(std::string folder) : folder_(std::move(folder)) {}
    std::optional<std::int64_t> type(const std::string& path) override {
        const auto standard = standardPath(path);
        // Matching the folder itself or anything after "folder/" keeps "/a/bc" from counting as
        // below "/a".
        if (standard == folder_ || standard.starts_with(folder_ + "/")) return kBtrfsMagic;
        return real_.type(path);
    }
    std::optional<std::int64_t> settledFree(const std::string& path) override {
        return real_.settledFree(path);
    }

  private:
    std::string folder_;
    StatfsProbe real_;
};

}  // namespace

std::optional<DiskmapSeams> diskmapSeamsFromEnvironment() {
    const char* pause = std::getenv("QUENBRIX_HARNESS_WALK_PAUSE_MS");
    const char* btrfs = std::getenv("QUENBRIX_HARNESS_BTRFS");
    if (!pause && !btrfs) return std::nullopt;
    DiskmapSeams seams;
    if (pause) {
        // A value that isn't a number parses as 0, and zero or negative leaves walkPace unset.
        const auto every = std::chrono::milliseconds(std::strtol(pause, nullptr, 10));
        if (every.count() > 0) seams.walkPace = [every] { std::this_thread::sleep_for(every); };
    }
    // A path that standardizes to empty is ignored, leaving the real probe.
    if (btrfs && !standardPath(btrfs).empty())
        seams.fileSystem = std::make_shared<BtrfsBelow>(standardPath(btrfs));
    return seams;
}

}  // namespace qb::harness
