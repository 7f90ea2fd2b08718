/*
 * Runs the helper's built-in self test into a string stream and requires exit status zero. It then
 * checks the report's shape: it opens with the label check, holds the named trash and unit lines
 * as PASS, never contains FAIL, and ends after a blank line with the closing summary.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "QuenbrixHelper/SelfTest.h"

namespace qb::helperd {
namespace {

TEST(SelfTest, EveryCheckPassesAndTheReportHasItsShape) {
    std::ostringstream out;
    // The whole report is attached to the failure message, so the failing line shows in the test
    // output.
    EXPECT_EQ(runSelfTest(out), 0) << out.str();
    const auto report = out.str();
    EXPECT_TRUE(report.starts_with("PASS  label: ordinary reverse-DNS\n"));
    EXPECT_NE(report.find("PASS  trash: a link out of ~/.cache not followed\n"), std::string::npos);
    EXPECT_NE(report.find("PASS  trash: ~/.cache linked to / refused\n"), std::string::npos);
    EXPECT_NE(report.find("PASS  unit: /etc/systemd/system accepted\n"), std::string::npos);
    EXPECT_NE(report.find("PASS  trash: ~/.ssh refused\n"), std::string::npos);
    EXPECT_TRUE(report.ends_with("\n\nall checks passed\n"));
    EXPECT_EQ(report.find("FAIL"), std::string::npos);
}

}  // namespace
}  // namespace qb::helperd
