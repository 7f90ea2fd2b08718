/*
 * Answers the page's "sysCompress" and "sysDecompress" requests. The given paths are screened for
 * removal and narrowed to those whose file system compresses in place. They are then rewritten one
 * at a time on a background worker, which posts "daBusy" progress and finally one "daResult". That
 * result carries each item's sizes, the totals, the failures, the home volume's free space and a
 * message. Both handlers share the one file-system probe.
 */
#include "diskmap/CompressionActions.h"

#include <algorithm>

#include "diskmap/Safety.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "platform/Volume.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

using nlohmann::json;

constexpr const char* kNothing = "Nothing could be compressed.";
constexpr const char* kNoCompression = "its file system doesn’t compress files";

// The allowed items whose file system compresses, with the text each was given as.
struct Compressible {
    std::vector<std::string> paths;
    std::vector<std::string> asGiven;
};

// Refusals join the screening's own refused list, so the later skipped note names both the
// screened-out items and those on file systems that don't compress. The two kept vectors stay
// index-aligned.
Compressible compressibleOnly(Screening& screening, FileSystemProbe& fileSystem) {
    Compressible kept;
    for (size_t i = 0; i < screening.allowed.size(); ++i) {
        if (compressesInPlace(fileSystem, screening.allowed[i])) {
            kept.paths.push_back(screening.allowed[i]);
            kept.asGiven.push_back(screening.allowedAsGiven[i]);
        } else {
            screening.refused.push_back({screening.allowedAsGiven[i], kNoCompression});
        }
    }
    return kept;
}

// For example, compressing with before 10 MiB and after 4 MiB gives "Saved 6 MiB — 10 MiB → 4
// MiB".
std::string resultText(std::int64_t done, bool decompress, std::int64_t before,
                       std::int64_t after) {
    if (done == 0) return decompress ? "Couldn't remove compression." : "Couldn't compress those.";
    // The kernel rewrites only what isn't already compressed in full-size
    // pieces: most compressed data stays as it is until written again.
    if (decompress && before >= after) {
        return "Compression is off for " + std::to_string(done) + (done == 1 ? " item" : " items") +
               " — what is already compressed stays so until it is written again.";
    }
    if (decompress)
        return "Uncompressed " + std::to_string(done) + " — now using " + formatBytes(after) + ".";
    // No byte won, or space lost, counts as nothing squeezed.
    if (before - after < 1) {
        return "Already as small as it gets — " + std::to_string(done) +
               (done == 1 ? " item" : " items") +
               " had nothing left to squeeze (already compressed data, like video or photos).";
    }
    return "Saved " + formatBytes(before - after) + " — " + formatBytes(before) + " → " +
           formatBytes(after) + ". Files still open normally.";
}

void systemCompression(PageBridge& bridge, const Payload& payload, bool decompress,
                       const std::shared_ptr<FileSystemProbe>& fileSystem) {
    Services& services = bridge.services();
    auto screening = screenForRemoval(payload.stringList("paths"), true, services.home);
    auto items = compressibleOnly(screening, *fileSystem);
    // With nothing left to try, the answer is immediate, marked cancelled, and no background work
    // starts.
    if (items.paths.empty()) {
        bridge.postResult("daResult", {{"op", "syscomp"},
                                       {"cancelled", true},
                                       {"msg", kNothing + skippedNote(screening.refused)}});
        return;
    }
    const std::string busy = decompress ? "Removing compression…" : "Compressing in place…";
    bridge.postResult("daBusy", {{"msg", busy}});
    // The probe's shared pointer is held by the worker, keeping it alive. The items are moved in,
    // and progress is posted through the poster, not the bridge.
    bridge.answerDestructiveInBackground("daResult", [&services, decompress, fileSystem, busy,
                                                      post = bridge.poster(),
                                                      items = std::move(items)] {
        std::int64_t before = 0, after = 0;
        auto done = json::array();
        std::vector<std::string> failed;
        const auto count = items.paths.size();
        for (size_t i = 0; i < count; ++i) {
            // The first item shows only the busy text already posted; later ones add a count such
            // as "2 of 5".
            if (i > 0) {
                post("daBusy", {{"msg", busy + " " + std::to_string(i + 1) + " of " +
                                            std::to_string(count)}});
            }
            const auto& path = items.paths[i];
            const auto outcome = compressInPlace(services.tools, *fileSystem, path, decompress);
            // A failed item adds nothing to the totals and is reported by its last path component
            // only.
            if (!outcome.done) {
                failed.push_back(lastComponent(path));
                continue;
            }
            before += outcome.before;
            after += outcome.after;
            done.push_back(
                {{"path", items.asGiven[i]}, {"before", outcome.before}, {"after", outcome.after}});
        }
        const auto n = static_cast<std::int64_t>(done.size());
        // "paths" lists every attempted item, failed ones included. "freed" is never below zero.
        return json{{"op", "syscomp"},
                    {"decompress", decompress},
                    {"ok", n},
                    {"failed", failed},
                    {"items", std::move(done)},
                    {"freed", std::max<std::int64_t>(before - after, 0)},
                    {"paths", items.paths},
                    {"free", freeSpace(services.home)},
                    {"msg", resultText(n, decompress, before, after)}};
    });
}

}  // namespace

void registerCompressionActions(PageBridge& bridge, std::shared_ptr<FileSystemProbe> fileSystem) {
    // The sysCompress and sysDecompress handlers differ only in the decompress flag.
    bridge.handle("sysCompress", [fileSystem](PageBridge& b, const Payload& p) {
        systemCompression(b, p, false, fileSystem);
    });
    bridge.handle("sysDecompress", [fileSystem](PageBridge& b, const Payload& p) {
        systemCompression(b, p, true, fileSystem);
    });
}

}  // namespace qb
