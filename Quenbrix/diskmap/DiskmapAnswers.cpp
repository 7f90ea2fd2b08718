/*
 * Turns what the disk map's engine found into the JSON payloads the page receives: folder nodes
 * with their child entries, search results and duplicate sets. Each function only reads its input
 * and builds one object. The search and duplicate answers also compose the readable note shown
 * beside the results.
 */
#include "diskmap/DiskmapAnswers.h"

#include "platform/FormatBytes.h"
#include "shared/PathText.h"

namespace qb {

// A missing count is sent as JSON null rather than left out, so every child carries all ten keys.
nlohmann::json toJson(const ChildEntry& child) {
    return {{"name", child.name},
            {"path", child.path},
            {"bytes", child.bytes},
            {"dir", child.dir},
            {"ext", child.ext},
            {"mtime", child.mtime},
            {"safety", child.safety},
            {"count", child.count ? nlohmann::json(*child.count) : nlohmann::json(nullptr)},
            {"hasChildren", child.hasChildren},
            {"locked", child.locked}};
}

// The count is the number of children listed here. Children left out are summed under "more" only
// when there are any, so a node with moreCount 0 has seven keys.
nlohmann::json toJson(const FolderNode& node) {
    auto children = nlohmann::json::array();
    for (const auto& child : node.children) children.push_back(toJson(child));
    nlohmann::json answer = {{"name", node.name},
                             {"path", node.path},
                             {"bytes", node.bytes},
                             {"dir", true},
                             {"children", std::move(children)},
                             {"count", static_cast<std::int64_t>(node.children.size())},
                             {"free", node.free}};
    if (node.moreCount > 0) answer["more"] = {{"count", node.moreCount}, {"bytes", node.moreBytes}};
    return answer;
}

nlohmann::json searchAnswer(const std::string& query, const std::string& root,
                            const SearchOutcome& outcome) {
    auto items = nlohmann::json::array();
    for (const auto& hit : outcome.hits) {
        items.push_back({{"name", hit.name},
                         {"path", hit.path},
                         {"bytes", hit.bytes},
                         {"dir", hit.dir},
                         {"ext", hit.ext},
                         {"mtime", hit.mtime},
                         {"safety", hit.safety}});
    }
    std::string note;
    const auto count = outcome.hits.size();
    // A truncated outcome puts a plus after the number and a hint at the end. Three hits,
    // truncated, read "3+ matches (stopped early — narrow the search or a folder).", and one hit,
    // not truncated, reads "1 match.".
    if (count > 0) {
        note = std::to_string(count) + (outcome.truncated ? "+" : "") + " match" +
               (count == 1 ? "" : "es") +
               (outcome.truncated ? " (stopped early — narrow the search or a folder)" : "") + ".";
    } else {
        // With no hits, the note names the root's last component, or this computer when there is
        // none.
        const auto place = lastComponent(root);
        note = "No files or folders matching “" + query + "” under " +
               (place.empty() ? std::string("this computer") : place) + ".";
    }
    return {{"query", query},
            {"items", std::move(items)},
            {"truncated", outcome.truncated},
            {"note", note}};
}

nlohmann::json searchRefusal(const std::string& query, const std::string& note) {
    return {
        {"query", query}, {"items", nlohmann::json::array()}, {"truncated", false}, {"note", note}};
}

nlohmann::json duplicatesAnswer(const std::string& root, const DupOutcome& outcome,
                                const std::vector<DupSet>& sent) {
    auto groups = nlohmann::json::array();
    std::int64_t total = 0;
    for (const auto& set : sent) {
        auto items = nlohmann::json::array();
        // The first file of each sent set is marked to keep; when the sets come from setsToSend,
        // that is the oldest copy.
        for (std::size_t i = 0; i < set.files.size(); ++i) {
            items.push_back({{"path", set.files[i].path},
                             {"name", lastComponent(set.files[i].path)},
                             {"bytes", set.bytes},
                             {"keep", i == 0}});
        }
        groups.push_back({{"bytes", set.bytes},
                          {"count", static_cast<std::int64_t>(set.files.size())},
                          {"items", std::move(items)}});
        // Each set adds the bytes of all its copies but one, so three copies of 10 MiB add 20 MiB.
        total += set.wasted();
    }
    // The set count is of every set found, while groups and total cover only `sent`. With 500 sets
    // found and 300 sent, the note reports 500 sets but sums the waste of 300.
    const auto count = static_cast<std::int64_t>(outcome.sets.size());
    std::string note;
    if (count > 0) {
        note = std::to_string(count) + " duplicate set" + (count == 1 ? "" : "s") + " · up to " +
               formatBytes(total) + " reclaimable" + (outcome.truncated ? " (stopped early)" : "") +
               ".";
    } else {
        const auto place = lastComponent(root);
        note = "No duplicate files found under " +
               (place.empty() ? std::string("this computer") : place) + ".";
    }
    return {{"groups", std::move(groups)},
            {"total", total},
            {"sets", count},
            {"truncated", outcome.truncated},
            {"note", note}};
}

}  // namespace qb
