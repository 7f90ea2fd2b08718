/*
 * Reads a stored preference as a boolean, using the fallback only when nothing is stored under the
 * key.
 */
#include "platform/Defaults.h"

namespace qb {

bool Defaults::boolOr(const std::string& key, bool fallback) const {
    const auto stored = value(key);
    if (!stored) return fallback;
    if (stored->is_boolean()) return stored->get<bool>();
    if (stored->is_number()) return stored->get<double>() != 0;
    if (stored->is_string()) {
        const auto& text = stored->get_ref<const std::string&>();
        return text == "1" || text == "true" || text == "YES" || text == "yes";
    }
    // Null, arrays and objects read as false, not as the fallback.
    return false;
}

}  // namespace qb
