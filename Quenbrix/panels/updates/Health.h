#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qb::updates {

enum class HealthStatus { checking, ok, attention, error };

// One pending update: what it is, a short note (versions), and where it comes
// from ("apt", "Flatpak", "Snap", "firmware"; "" for Homebrew's own list).
struct DetailLine {
    std::string name;
    std::string note;
    std::string source;
};

struct HealthResult {
    HealthStatus status = HealthStatus::checking;
    std::string headline;
    std::vector<DetailLine> detail;
    std::optional<std::string> hint;
};

}  // namespace qb::updates
