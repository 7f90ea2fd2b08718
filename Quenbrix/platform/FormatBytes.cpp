/*
 * Turns a byte count into a short size in decimal units, rounding half up to two decimals in GB,
 * one in MB and none in KB, then dropping trailing zeros.
 */
#include "platform/FormatBytes.h"

#include <string_view>

namespace qb {

namespace {

// `scaled` is the value in units of 10^-decimals of the chosen unit, already rounded.
std::string withDecimals(std::int64_t scaled, int decimals, std::string_view unit) {
    std::int64_t divisor = 1;
    for (int i = 0; i < decimals; ++i) divisor *= 10;
    std::string text = std::to_string(scaled / divisor);
    if (decimals > 0) {
        std::string fraction = std::to_string(scaled % divisor);
        // Restores leading zeros that to_string drops: scaled 105 with 2 decimals leaves fraction
        // "5", padded to "05", giving "1.05".
        fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) text += "." + fraction;
    }
    text += ' ';
    text += unit;
    return text;
}

}  // namespace

std::string formatBytes(std::int64_t bytes) {
    constexpr std::int64_t kKB = 1000, kMB = 1000 * kKB, kGB = 1000 * kMB;
    if (bytes <= 0) return "Zero KB";
    // 1,234,567,890 bytes gives (1,234,567,890 + 5,000,000) / 10,000,000 = 123, shown as "1.23
    // GB".
    if (bytes >= kGB) return withDecimals((bytes + kGB / 200) / (kGB / 100), 2, "GB");
    if (bytes >= kMB) return withDecimals((bytes + kMB / 20) / (kMB / 10), 1, "MB");
    // Any count from 1 to 999 bytes shows as "1 KB", never as zero.
    if (bytes < kKB) return "1 KB";
    return withDecimals((bytes + kKB / 2) / kKB, 0, "KB");
}

}  // namespace qb
