/*
 * Gives each alert style its name and finds a request's button titled exactly "Cancel".
 */
#include "platform/Alerts.h"

namespace qb {

std::string_view alertStyleName(AlertStyle style) {
    switch (style) {
        case AlertStyle::informational:
            return "informational";
        case AlertStyle::warning:
            return "warning";
        case AlertStyle::critical:
            return "critical";
    }
    // Reached only for a value outside the three enumerators, which reads as warning.
    return "warning";
}

std::optional<int> cancelButtonIndex(const AlertRequest& request) {
    for (size_t i = 0; i < request.buttons.size(); ++i) {
        // With several "Cancel" buttons the first one wins.
        if (request.buttons[i] == "Cancel") return static_cast<int>(i);
    }
    return std::nullopt;
}

}  // namespace qb
