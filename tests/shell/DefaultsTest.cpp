/*
 * Checks the JSON-backed defaults store: one instance's writes are read back by a fresh instance
 * on the same file, an unparseable file reads as empty and is rewritten holding only later keys,
 * and defaultsFileFor builds the file's path.
 */
#include <gtest/gtest.h>

#include "platform/JsonDefaults.h"
#include "support/TempDir.h"

namespace qb {
namespace {

TEST(JsonDefaults, ValuesSurviveARestart) {
    test::TempDir dir;
    const auto file = defaultsFileFor(dir.path(), nullptr);
    // A null second argument falls back to the home path's .config folder.
    EXPECT_EQ(file, dir.path() + "/.config/quenbrix/defaults.json");
    {
        JsonDefaults defaults(file);
        EXPECT_FALSE(defaults.value("tidyTrashAll"));
        defaults.setBool("tidyTrashAll", false);
        defaults.setValue("QuenbrixMainWindow", nlohmann::json::array({1, 2, 980, 720}));
    }
    JsonDefaults reopened(file);
    EXPECT_FALSE(reopened.boolOr("tidyTrashAll", true));
    EXPECT_EQ(reopened.value("QuenbrixMainWindow"), nlohmann::json::array({1, 2, 980, 720}));
}

TEST(JsonDefaults, ADamagedFileMeansDefaultsAndIsReplacedWhole) {
    test::TempDir dir;
    const auto file = dir.write(".config/quenbrix/defaults.json", "{\"tidyTrashAll\": fal");
    JsonDefaults defaults(file);
    // The truncated file yields no stored value, so the fallback true is returned.
    EXPECT_TRUE(defaults.boolOr("tidyTrashAll", true));
    defaults.setBool("dockVisible", false);
    EXPECT_EQ(nlohmann::json::parse(test::readFile(file)),
              nlohmann::json({{"dockVisible", false}}));
}

TEST(JsonDefaults, XdgConfigHomeIsHonouredOnlyWhenAbsolute) {
    EXPECT_EQ(defaultsFileFor("/home/u", "/cfg"), "/cfg/quenbrix/defaults.json");
    EXPECT_EQ(defaultsFileFor("/home/u", "relative"), "/home/u/.config/quenbrix/defaults.json");
}

}  // namespace
}  // namespace qb
