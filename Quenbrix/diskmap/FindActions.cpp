/*
 * Handles three page requests of the disk map: searching by name, finding duplicate files, and
 * moving chosen duplicates to the Trash. Searches and duplicate scans run in the background and
 * post their answers back. A duplicates answer also stores its sent sets, on the main thread, in
 * one FindState shared by the two duplicate handlers. A trash request acts only on paths from
 * those stored sets that still look the same, keeps one copy of each set, and checks each file
 * again after confirmation before moving it.
 */
#include "diskmap/FindActions.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>

#include "diskmap/DiskmapAnswers.h"
#include "diskmap/Duplicates.h"
#include "diskmap/Safety.h"
#include "diskmap/Search.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "platform/Volume.h"

namespace qb {
namespace {

using nlohmann::json;

constexpr std::string_view kNotInSets = "not among the duplicates found";
constexpr std::string_view kLastCopy = "the last copy of its set — one is always kept";
constexpr std::string_view kChanged = "changed since the search";

// The sets of the last duplicates answer; touched on the main thread only.
struct FindState {
    // Holds the sets exactly as the last duplicates answer sent them, so a set and member index
    // from chooseCopies points at what the page was shown.
    std::vector<DupSet> lastSets;
};
using StatePtr = std::shared_ptr<FindState>;

std::string plural(std::int64_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// ---- "daSearch" ----------------------------------------------------------------------

void search(PageBridge& bridge, const Payload& payload) {
    Services& services = bridge.services();
    const auto query = payload.string("query", "");
    const auto term = searchTerm(query);
    // A term under two characters, or longer than kLongestName, is refused on the spot, with no
    // busy message and no background work.
    if (termLength(term) < 2) {
        bridge.postResult("daSearchResult", searchRefusal(query, "Type at least two characters."));
        return;
    }
    if (term.size() > kLongestName) {
        bridge.postResult("daSearchResult",
                          searchRefusal(query, "That is longer than any file name can be."));
        return;
    }
    const auto root = expandTilde(payload.string("root", "~"), services.home);
    const bool hidden = payload.boolean("hidden", false);
    bridge.postResult("daBusy", {{"msg", "Searching for “" + query + "”…"}});
    bridge.answerInBackground("daSearchResult", [&services, query, term, root, hidden] {
        // A relative root has no standard form and is searched nowhere.
        const auto outcome = searchByName(standardPath(root), term, hidden, services.clock);
        // The note names the root as given, not its standard form.
        return searchAnswer(query, root, outcome);
    });
}

// ---- "daDuplicates" ------------------------------------------------------------------

void findInBackground(PageBridge& bridge, const StatePtr& state, const std::string& root,
                      bool hidden) {
    bridge.postResult("daBusy", {{"msg", "Finding duplicates…"}});
    Services& services = bridge.services();
    // The job holds the bridge only weakly: if the bridge is gone when the scan ends, the answer
    // is dropped and the stored sets stay as they were.
    services.queues.background([&services, state, root, hidden, weak = bridge.weak_from_this()] {
        const auto outcome = findDuplicates(standardPath(root), hidden, services.clock);
        auto sent = std::make_shared<std::vector<DupSet>>(setsToSend(outcome));
        auto answer = std::make_shared<json>(duplicatesAnswer(root, outcome, *sent));
        if (const auto live = weak.lock()) {
            live->onMain([state, sent, answer](PageBridge& b) {
                // The stored sets are replaced just before the answer is posted, both on the main
                // thread, so the stored sets change together with the answer the page receives.
                state->lastSets = std::move(*sent);
                b.postResult("daDuplicatesResult", *answer);
            });
        }
    });
}

// ---- "daDupTrash" --------------------------------------------------------------------

// Still the file the search compared: same regular file, same size.
bool unchanged(const DupFile& file, std::int64_t bytes) {
    // lstat makes a link at the path fail the regular-file test. Device, inode and size must all
    // still match what the search recorded.
    struct stat info {};
    return ::lstat(file.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_size == bytes && info.st_dev == file.device && info.st_ino == file.inode;
}

// What moving the file away frees: nothing while another name keeps it.
std::int64_t freedByRemoving(const std::string& path) {
    struct stat info {};
    // A file with other hard links frees nothing. Otherwise the freed space is the allocated
    // blocks in 512-byte units, so 10 blocks give 5120 bytes whatever the logical size.
    if (::lstat(path.c_str(), &info) != 0 || info.st_nlink > 1) return 0;
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

struct Chosen {
    std::string path;
    std::size_t set = 0;
    std::size_t member = 0;
};

// Keeps of the allowed paths only copies of the last answer's sets, and never
// all the copies of a set that are still there.
std::vector<Chosen> chooseCopies(const std::vector<DupSet>& sets, const Screening& screening,
                                 std::vector<RefusedPath>& refused) {
    // Maps each stored path to its set and member; a path listed in more than one set keeps its
    // last place.
    std::map<std::string, std::pair<std::size_t, std::size_t>> where;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        for (std::size_t m = 0; m < sets[s].files.size(); ++m)
            where[sets[s].files[m].path] = {s, m};
    }
    // present counts a set's copies that are still unchanged, worked out once on the set's first
    // request; taken counts those already chosen.
    std::map<std::size_t, std::size_t> present, taken;
    std::set<std::string> named;
    std::vector<Chosen> chosen;
    for (std::size_t i = 0; i < screening.allowed.size(); ++i) {
        const auto& path = screening.allowed[i];
        const auto& given = screening.allowedAsGiven[i];
        if (!named.insert(path).second) continue;  // the same copy named twice
        const auto found = where.find(path);
        if (found == where.end()) {
            refused.push_back({given, std::string(kNotInSets)});
            continue;
        }
        const auto [s, m] = found->second;
        const auto& set = sets[s];
        if (!unchanged(set.files[m], set.bytes)) {
            refused.push_back({given, std::string(kChanged)});
            continue;
        }
        if (!present.contains(s)) {
            present[s] = static_cast<std::size_t>(
                std::count_if(set.files.begin(), set.files.end(),
                              [&](const DupFile& file) { return unchanged(file, set.bytes); }));
        }
        // A copy is taken only while at least one unchanged copy would remain. With three present,
        // the first two requests pass (1 < 3, 2 < 3) and the third is refused (3 ≥ 3).
        if (taken[s] + 1 >= present[s]) {
            refused.push_back({given, std::string(kLastCopy)});
            continue;
        }
        ++taken[s];
        chosen.push_back({path, s, m});
    }
    return chosen;
}

void trashCopies(PageBridge& bridge, const Payload& payload, const StatePtr& state) {
    Services& services = bridge.services();
    const auto root = expandTilde(payload.string("root", "~"), services.home);
    const bool hidden = payload.boolean("hidden", false);
    const auto screening = screenForRemoval(payload.stringList("paths"), true, services.home);
    auto refused = screening.refused;
    const auto chosen = chooseCopies(state->lastSets, screening, refused);
    // With nothing to remove, the duplicates are found again so the page is refreshed, and the
    // user is told.
    if (chosen.empty()) {
        bridge.postResult("daBusy", {{"msg", ""}});
        findInBackground(bridge, state, root, hidden);
        services.desktop.toast("Nothing could be removed.");
        return;
    }
    std::int64_t total = 0;
    // The alert's estimate is taken before confirmation; the reported total is measured again
    // during the moves.
    for (const auto& copy : chosen) total += freedByRemoving(copy.path);
    const auto count = static_cast<std::int64_t>(chosen.size());
    AlertRequest alert;
    alert.style = AlertStyle::warning;
    alert.message = "Move " + plural(count, "duplicate") + " to the Trash?";
    alert.informative = "Reclaims " + formatBytes(total) +
                        ". One copy of each file is always kept. Everything goes to the Trash, so "
                        "it's reversible until you empty it." +
                        skippedNote(refused);
    alert.buttons = {"Move to Trash", "Cancel"};
    // Any answer but 0 is treated as Cancel, and nothing is moved.
    if (services.alerts.ask(alert) != 0) {
        bridge.postResult("daResult", {{"op", "dupCancel"}, {"silent", true}});
        return;
    }

    std::int64_t moved = 0, freed = 0;
    std::vector<std::string> paths;
    std::set<std::string> gone;
    for (const auto& copy : chosen) {
        // Looked at again right before the move: the file may have changed
        // while the alert was open, and so may the copies meant to stay.
        const auto& set = state->lastSets[copy.set];
        const auto& file = set.files[copy.member];
        // Another copy must remain: not this path, not moved earlier in this loop, and still
        // unchanged.
        const bool kept = std::any_of(set.files.begin(), set.files.end(), [&](const DupFile& f) {
            return f.path != file.path && !gone.contains(f.path) && unchanged(f, set.bytes);
        });
        if (!kept || !unchanged(file, set.bytes)) continue;
        // The size is read before the move, since afterwards the path is gone.
        const auto size = freedByRemoving(file.path);
        if (!services.trash.moveToTrash(file.path).ok) continue;
        ++moved;
        freed += size;
        paths.push_back(file.path);
        gone.insert(file.path);
    }
    // What is gone is no copy of anything any more.
    for (auto& set : state->lastSets) {
        std::erase_if(set.files, [&](const DupFile& f) { return gone.contains(f.path); });
    }
    // Sets left with fewer than two files are dropped, so a later request cannot name their last
    // copy.
    std::erase_if(state->lastSets, [](const DupSet& set) { return set.files.size() < 2; });

    // "free" reports the free space for the home folder after the moves.
    bridge.postResult("daDupTrashed", {{"moved", moved},
                                       {"freed", freed},
                                       {"paths", paths},
                                       {"free", freeSpace(services.home)},
                                       {"msg", "Removed " + plural(moved, "duplicate") + " — " +
                                                   formatBytes(freed) + " reclaimed."}});
}

}  // namespace

// Each registration makes its own FindState, shared only by the daDuplicates and daDupTrash
// handlers; daSearch keeps no state.
void registerFindActions(PageBridge& bridge) {
    const auto state = std::make_shared<FindState>();
    bridge.handle("daSearch", [](PageBridge& b, const Payload& p) { search(b, p); });
    bridge.handle("daDuplicates", [state](PageBridge& b, const Payload& p) {
        findInBackground(b, state, expandTilde(p.string("root", "~"), b.services().home),
                         p.boolean("hidden", false));
    });
    bridge.handle("daDupTrash",
                  [state](PageBridge& b, const Payload& p) { trashCopies(b, p, state); });
}

}  // namespace qb
