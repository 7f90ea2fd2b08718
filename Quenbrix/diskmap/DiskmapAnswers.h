#pragma once

// The disk map's answers to the page, built from what its engine found. The
// engine knows nothing of the page; these are the only JSON it is turned into.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diskmap/Analyze.h"
#include "diskmap/Duplicates.h"
#include "diskmap/Search.h"

namespace qb {

// The seven-key folder node and ten-key child entries of the bridge.
nlohmann::json toJson(const FolderNode& node);
nlohmann::json toJson(const ChildEntry& child);

// The four-key "daSearchResult" payload.
nlohmann::json searchAnswer(const std::string& query, const std::string& root,
                            const SearchOutcome& outcome);
// The payload for a query too short (or too long) to search for.
nlohmann::json searchRefusal(const std::string& query, const std::string& note);

// The five-key "daDuplicatesResult" payload for `sent` (from setsToSend).
nlohmann::json duplicatesAnswer(const std::string& root, const DupOutcome& outcome,
                                const std::vector<DupSet>& sent);

}  // namespace qb
