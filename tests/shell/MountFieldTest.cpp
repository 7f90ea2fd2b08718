/*
 * Checks unescapeMountField, which turns a backslash followed by exactly three octal digits into
 * that byte and leaves any other backslash sequence unchanged, including a short one at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Files.h"

namespace qb {
namespace {

TEST(MountField, DecodesOctalEscapesAndKeepsEverythingElse) {
    struct Case {
        std::string field;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {"/media/me/My\\040Disk", "/media/me/My Disk"},
             {"/a\\011b\\012c\\134d", "/a\tb\nc\\d"},
             {"/end\\040", "/end "},
             // Not three octal digits: kept byte for byte, never a throw.
             {"/Back\\964Up", "/Back\\964Up"},
             {"/short\\04", "/short\\04"},
             {"/tail\\", "/tail\\"},
             {"", ""},
         }) {
        EXPECT_EQ(unescapeMountField(c.field), c.expected) << c.field;
    }
}

}  // namespace
}  // namespace qb
