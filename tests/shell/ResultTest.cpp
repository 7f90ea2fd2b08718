/*
 * Checks the error and result types: describe joins an error's message and the strerror text for
 * its code with ": ", or gives whichever one is present; Expected holds a value or an Error and
 * tests true only with a value; a default Status means success.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace qb {
namespace {

TEST(Result, AnErrorDescribesItselfFromWhatItHas) {
    struct Case {
        Error error;
        std::string expected;
    };
    const std::string noSpace = std::strerror(ENOSPC);
    for (const auto& c : std::vector<Case>{
             {errnoError(ENOSPC, "couldn't write the log"), "couldn't write the log: " + noSpace},
             {errnoError(ENOSPC), noSpace},
             {messageError("zip stopped after 60 s"), "zip stopped after 60 s"},
         }) {
        EXPECT_EQ(c.error.describe(), c.expected);
    }
}

TEST(Result, HoldsEitherTheValueOrTheError) {
    const Expected<std::string> found = std::string("/home/u");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "/home/u");
    // Operator-> reaches the held string; "/home/u" is 7 bytes.
    EXPECT_EQ(found->size(), 7u);

    const Expected<std::string> missing = errnoError(ENOENT, "no home");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);

    EXPECT_TRUE(Status{});
    EXPECT_EQ(Status{messageError("refused")}.error().message, "refused");
}

}  // namespace
}  // namespace qb
