/*
 * Table test for formatBytes: decimal units, KB with no decimals, MB with one and GB with two,
 * rounded half up with trailing zeros dropped; small non-zero counts round up to 1 KB, zero shows
 * as "Zero KB", and GB is the largest unit.
 */
#include <gtest/gtest.h>

#include "platform/FormatBytes.h"
#include "platform/Paths.h"

namespace qb {
namespace {

TEST(FormatBytes, DecimalUnitsRoundedHalfUpWithTrailingZerosDropped) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},
        {1, "1 KB"},
        {999, "1 KB"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {1'000'000, "1 MB"},
        {1'049'999, "1 MB"},
        {1'050'000, "1.1 MB"},
        {12'000'000, "12 MB"},
        {999'949'999, "999.9 MB"},
        {1'000'000'000, "1 GB"},
        {1'500'000'000, "1.5 GB"},
        {1'234'567'890, "1.23 GB"},
        {1'235'000'000, "1.24 GB"},
        {2'000'000'000'000, "2000 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace qb
