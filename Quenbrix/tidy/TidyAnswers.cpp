/*
 * Turns scan groups and clean leftovers into the JSON the page reads. Item lists are cut to the
 * first kItemsSentPerGroup entries, but "bytes" still sums every item. A group of 1000 items
 * therefore sends only its first entries, yet reports its full size.
 */
#include "tidy/TidyAnswers.h"

#include <algorithm>

namespace qb {

nlohmann::json groupJSON(const TidyGroup& group) {
    auto items = nlohmann::json::array();
    const auto sent = std::min(group.items.size(), kItemsSentPerGroup);
    for (std::size_t i = 0; i < sent; ++i) {
        items.push_back({{"path", group.items[i].path}, {"bytes", group.items[i].bytes}});
    }
    return {{"id", categoryName(group.id)},
            {"title", group.title},
            {"blurb", group.blurb},
            {"on", group.on},
            {"admin", isAdminCategory(group.id)},
            {"bytes", group.totalBytes()},
            {"items", std::move(items)},
            {"skipped", group.skipped}};
}

nlohmann::json leftAloneJSON(const std::vector<LeftAlone>& leftAlone) {
    auto list = nlohmann::json::array();
    // Capped by the same per-group limit as scan items.
    const auto sent = std::min(leftAlone.size(), kItemsSentPerGroup);
    for (std::size_t i = 0; i < sent; ++i) {
        list.push_back({{"path", leftAlone[i].path}, {"reason", leftAlone[i].reason}});
    }
    return list;
}

nlohmann::json scanResultJSON(const std::vector<TidyGroup>& groups, VolumeCapacity space, bool fda,
                              bool fdaDismissed) {
    auto list = nlohmann::json::array();
    for (const auto& group : groups) list.push_back(groupJSON(group));
    // "total" and "free" come from the volume figures read after the scan.
    return {{"groups", std::move(list)},
            {"total", space.total},
            {"free", space.available},
            {"fda", fda},
            {"fdaDismissed", fdaDismissed}};
}

}  // namespace qb
