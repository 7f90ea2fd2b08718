// The window test answers the app's confirmations from a file: a wrong or
// missing answer must press Cancel, never the action.
#include <gtest/gtest.h>

#include "platform/ScriptedAlerts.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

// A two-button confirmation whose Cancel is index 1, so every cancelling case below expects 1.
const AlertRequest kClean{AlertStyle::warning, "Move 8 MB to the Trash?", "", {"Clean", "Cancel"}};

TEST(ScriptedAlerts, AnswersInTurnThenCancels) {
    TempDir dir;
    dir.write("answers", "0\n1\n0\n");
    ScriptedAlerts alerts(dir / "answers", dir / "asked");
    EXPECT_EQ(alerts.ask(kClean), 0);
    EXPECT_EQ(alerts.ask(kClean), 1);
    EXPECT_EQ(alerts.ask(kClean), 0);
    EXPECT_EQ(alerts.ask(kClean), 1);  // the script has run out
}

// Each answer line must be exactly a valid button index; trailing spaces, negatives, words and
// out-of-range numbers all cancel. An alert with no Cancel button, like the single OK case,
// answers -1 instead.
TEST(ScriptedAlerts, AnythingButAButtonIndexCancels) {
    const struct {
        const char* answers;
        AlertRequest request;
        int expected;
    } cases[] = {
        {"2\n", kClean, 1},  {"-1\n", kClean, 1},
        {"0 \n", kClean, 1}, {"yes\n", kClean, 1},
        {"", kClean, 1},     {"5\n", {AlertStyle::informational, "Done", "", {"OK"}}, -1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("answers", c.answers);
        ScriptedAlerts alerts(dir / "answers", dir / "asked");
        EXPECT_EQ(alerts.ask(c.request), c.expected) << '"' << c.answers << '"';
    }
}

// The asked file gets one line for each question's message, and a newline inside the message
// becomes a space.
TEST(ScriptedAlerts, WithoutAnAnswersFileEveryAlertCancelsAndIsRecorded) {
    TempDir dir;
    ScriptedAlerts alerts(dir / "answers", dir / "asked");
    EXPECT_EQ(alerts.ask(kClean), 1);
    EXPECT_EQ(
        alerts.ask({AlertStyle::critical, "Delete “a\nb” permanently?", "", {"Delete", "Cancel"}}),
        1);
    EXPECT_EQ(readFile(dir / "asked"), "Move 8 MB to the Trash?\nDelete “a b” permanently?\n");
}

// The answers file is read at each ask, and asks already made still use up their turns, so after
// one cancelled ask the second line, 0, answers.
TEST(ScriptedAlerts, ReadsAnswersWrittenAfterItWasMade) {
    TempDir dir;
    ScriptedAlerts alerts(dir / "answers", dir / "asked");
    EXPECT_EQ(alerts.ask(kClean), 1);
    dir.write("answers", "1\n0\n");
    EXPECT_EQ(alerts.ask(kClean), 0);
}

}  // namespace
}  // namespace qb::test
