#include "diskmap/DiskmapActions.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "diskmap/Analyze.h"
#include "diskmap/CompressionActions.h"
#include "diskmap/DiskmapAnswers.h"
#include "diskmap/FindActions.h"
#include "diskmap/ItemActions.h"
#include "diskmap/Safety.h"
#include "platform/Paths.h"
#include "platform/Volume.h"

namespace qb {
namespace {

// Whether the disk map lists hidden items; on until the user turns it off.
constexpr const char* kShowHiddenPref = "diskmapShowHidden";
// More changed paths than this in one request are not worth updating one by one.
constexpr size_t kChangedLimit = 1000;
// The picture shows at most this many folders below its first ring.
constexpr size_t kRingFolders = 600;

using SharedSnapshot = std::shared_ptr<FolderSnapshot>;

// The folders whose contents an item action changed: each changed item's folder,
// when the snapshot keeps it. Page input: anything else is ignored.
std::set<std::string> changedFolders(const std::vector<std::string>& changed,
                                     const FolderSnapshot& snapshot) {
    std::set<std::string> folders;
    for (const auto& given : changed) {
        const auto path = standardPath(given);
        if (path.empty() || path == "/") continue;
        const auto slash = path.rfind('/');
        const auto folder = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (snapshot.covers(folder)) folders.insert(folder);
        if (folders.size() >= kChangedLimit) break;
    }
    return folders;
}

void remeasureInto(FolderSnapshot& snapshot, const std::string& folder) {
    std::optional<FolderTotals> totals;
    const auto sizes = folderSizesKeepingTotals({folder}, kSnapshotFolderLimit, totals);
    snapshot.update(folder, totals, sizes[0]);
}

struct AnalyzeRequest {
    std::string callback;
    std::string path;
    bool hidden = false;
    bool remeasure = false;
    std::vector<std::string> changed;
    std::size_t limit = kChildLimit;
};

// "limit" asks for more of a long folder, in steps of the usual size.
std::size_t childLimit(const Payload& payload) {
    const auto& value =
        payload.whole().contains("limit") ? payload.whole()["limit"] : nlohmann::json();
    const std::int64_t asked = value.is_number_integer() ? value.get<std::int64_t>()
                                                         : static_cast<std::int64_t>(kChildLimit);
    const auto steps =
        std::clamp<std::int64_t>(asked / static_cast<std::int64_t>(kChildLimit), 1, 50);
    return static_cast<std::size_t>(steps) * kChildLimit;
}

// Posts "daBusy" with what the walk has met, a few times a second, until stopped.
class ProgressNotes {
  public:
    ProgressNotes(Poster post, std::string path, const WalkProgress& progress)
        : post_(std::move(post)), path_(std::move(path)), progress_(progress) {
        note();
        ticker_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!wake_.wait_for(lock, kEvery, [this] { return stopped_; })) note();
        });
    }
    ~ProgressNotes() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        ticker_.join();
    }
    ProgressNotes(const ProgressNotes&) = delete;
    ProgressNotes& operator=(const ProgressNotes&) = delete;

  private:
    static constexpr std::chrono::milliseconds kEvery{250};
    void note() {
        post_("daBusy", {{"measuring", path_},
                         {"items", progress_.items.load(std::memory_order_relaxed)},
                         {"bytes", progress_.bytes.load(std::memory_order_relaxed)}});
    }
    Poster post_;
    std::string path_;
    const WalkProgress& progress_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread ticker_;
};

// Measures on a background worker and posts the node as its callback.
void analyzeInBackground(PageBridge& bridge, const SharedSnapshot& snapshot,
                         const DiskmapSeams& seams, AnalyzeRequest request) {
    Services& services = bridge.services();
    auto callback = request.callback;
    bridge.answerInBackground(
        std::move(callback),
        [&services, snapshot, seams, post = bridge.poster(), request = std::move(request)] {
            for (const auto& folder : changedFolders(request.changed, *snapshot))
                remeasureInto(*snapshot, folder);
            WalkProgress progress;
            progress.afterFolder = seams.walkPace;
            std::optional<ProgressNotes> notes;
            // Answers from memory are at once; only a walk gets progress notes.
            if (request.remeasure || !snapshot->covers(standardPath(request.path)))
                notes.emplace(post, request.path, progress);
            auto node = analyzeKeeping(request.path, request.hidden, services.home, *snapshot,
                                       request.remeasure, 0, &progress, request.limit);
            notes.reset();
            node.free = freeSpace(services.home);
            auto answer = toJson(node);
            // Only then does the page offer to compress in place.
            if (compressesInPlace(*seams.fileSystem, node.path)) answer["compresses"] = true;
            // An empty answer says whether the folder is empty, gone, or closed to us.
            if (node.children.empty() && node.moreCount == 0) {
                const auto access = folderAccess(node.path);
                if (access == FolderAccess::missing) answer["missing"] = true;
                if (access == FolderAccess::unreadable) answer["unreadable"] = true;
            }
            return answer;
        });
}

}  // namespace

void registerDiskmapActions(PageBridge& bridge) {
    registerDiskmapActionsWith(bridge, {});
}

void registerDiskmapActionsWith(PageBridge& bridge, DiskmapSeams seams) {
    // One snapshot for the window: the totals of the last full measure.
    auto snapshot = std::make_shared<FolderSnapshot>();
    bridge.handle("analyze", [snapshot, seams](PageBridge& b, const Payload& payload) {
        AnalyzeRequest request{"analyzeResult",
                               expandTilde(payload.string("path", "~"), b.services().home),
                               payload.boolean("hidden", false),
                               payload.boolean("remeasure", false),
                               payload.stringList("changed"),
                               childLimit(payload)};
        analyzeInBackground(b, snapshot, seams, std::move(request));
    });
    bridge.handle("pickFolder", [snapshot, seams](PageBridge& b, const Payload& payload) {
        const auto chosen = b.services().folders.chooseFolder("Choose a folder to analyse");
        if (!chosen || chosen->empty()) return;  // cancelled: nothing is posted
        analyzeInBackground(b, snapshot, seams,
                            {"rootResult", *chosen, payload.boolean("hidden", false), true, {}});
    });
    bridge.handle("freeRefresh", [](PageBridge& b, const Payload&) {
        const auto space = diskSpace(b.services().home);
        b.postResult("stat", {{"total", space.total}, {"free", space.available}});
    });
    // The hidden-items switch: "on" stores it; the answer says what is stored.
    bridge.handle("daPrefs", [](PageBridge& b, const Payload& payload) {
        auto& defaults = b.services().defaults;
        if (const auto on = payload.optionalBoolean("hidden"))
            defaults.setBool(kShowHiddenPref, *on);
        b.postResult("daPrefs", {{"hidden", defaults.boolOr(kShowHiddenPref, true)}});
    });
    // The folders three levels below one the snapshot keeps, for the picture of it.
    // A snapshot of a whole disk is large to go through: never on the main thread.
    bridge.handle("daRings", [snapshot](PageBridge& b, const Payload& payload) {
        const auto folder =
            standardPath(expandTilde(payload.string("path", "~"), b.services().home));
        b.answerInBackground("daRings", [snapshot, folder] {
            auto folders = nlohmann::json::array();
            for (const auto& [path, bytes] : snapshot->below(folder, 3, kRingFolders)) {
                folders.push_back(
                    {{"path", path}, {"bytes", bytes}, {"safety", safetyLevel(path)}});
            }
            return nlohmann::json{{"path", folder}, {"folders", std::move(folders)}};
        });
    });
    registerItemActions(bridge);
    registerCompressionActions(bridge, seams.fileSystem);
    registerFindActions(bridge);
}

}  // namespace qb
