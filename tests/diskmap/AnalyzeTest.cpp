#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <set>

#include "Capabilities.h"
#include "diskmap/Analyze.h"
#include "diskmap/DiskmapActions.h"
#include "diskmap/Sizing.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using test::keysOf;
using test::allocated;

using nlohmann::json;
using test::TempDir;
using test::World;

const json* childNamed(const json& node, const std::string& name) {
    for (const auto& child : node["children"]) {
        if (child["name"] == name) return &child;
    }
    return nullptr;
}

class AnalyzeTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string home = dir.makeFolder("home");
    World world{home, registerDiskmapActions};

    void SetUp() override {
        dir.write("home/Report.PDF", std::string(12000, 'r'));
        dir.write("home/notes", "n");
        dir.write("home/.profile", "p");
        dir.write("home/Projects/app/main.cpp", std::string(40000, 'm'));
        dir.write("home/Projects/.git/config", "c");
        dir.write("home/OnlyHidden/.secret", std::string(9000, 's'));
        dir.makeFolder("home/Empty");
        dir.makeFolder("home/Library/Caches");
        dir.symlink("home/link", "/usr");
    }

    json analyze(const json& message) {
        world.page.answers.clear();
        world.send(message);
        const auto answers = world.page.payloads("analyzeResult");
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? json::object() : answers.back();
    }
};

TEST_F(AnalyzeTest, NoPathAnalysesTheHomeFolderAsHome) {
    const auto node = analyze({{"cmd", "analyze"}});
    EXPECT_EQ(keysOf(node),
              (std::set<std::string>{"name", "path", "bytes", "dir", "children", "count", "free"}));
    EXPECT_EQ(node["name"], "Home");
    EXPECT_EQ(node["path"], home);
    EXPECT_EQ(node["dir"], true);
    EXPECT_TRUE(node["free"].is_number_integer());
    EXPECT_EQ(node["count"], node["children"].size());
    // Hidden items are off by default.
    EXPECT_EQ(childNamed(node, ".profile"), nullptr);
    std::int64_t sum = 0;
    for (const auto& child : node["children"]) {
        EXPECT_EQ(keysOf(child),
                  (std::set<std::string>{"name", "path", "bytes", "dir", "ext", "mtime", "safety",
                                         "count", "hasChildren", "locked"}));
        sum += child["bytes"].get<std::int64_t>();
    }
    EXPECT_EQ(node["bytes"], sum);
    EXPECT_EQ(node["children"].size(), 7u);
}

TEST_F(AnalyzeTest, ChildEntriesByKind) {
    const auto node = analyze({{"cmd", "analyze"}, {"path", "~"}, {"hidden", false}});
    const auto* file = childNamed(node, "Report.PDF");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ((*file)["path"], home + "/Report.PDF");
    EXPECT_EQ((*file)["dir"], false);
    EXPECT_EQ((*file)["ext"], "pdf");
    EXPECT_TRUE((*file)["count"].is_null());
    EXPECT_EQ((*file)["hasChildren"], false);
    EXPECT_EQ((*file)["locked"], false);
    EXPECT_EQ((*file)["bytes"], allocated(home + "/Report.PDF"));
    EXPECT_EQ((*file)["safety"], "review");
    EXPECT_GT((*file)["mtime"].get<double>(), 1e9);

    const auto* plain = childNamed(node, "notes");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ((*plain)["ext"], "");

    const auto* projects = childNamed(node, "Projects");
    ASSERT_NE(projects, nullptr);
    EXPECT_EQ((*projects)["dir"], true);
    EXPECT_EQ((*projects)["ext"], "");
    EXPECT_EQ((*projects)["count"], 2);  // app and .git
    EXPECT_EQ((*projects)["hasChildren"], true);
    EXPECT_EQ((*projects)["bytes"], folderSize(home + "/Projects"));

    const auto* onlyHidden = childNamed(node, "OnlyHidden");
    ASSERT_NE(onlyHidden, nullptr);
    EXPECT_EQ((*onlyHidden)["count"], 1);
    EXPECT_EQ((*onlyHidden)["hasChildren"], true);

    const auto* empty = childNamed(node, "Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ((*empty)["count"], 0);
    EXPECT_EQ((*empty)["hasChildren"], false);
    EXPECT_EQ((*empty)["bytes"], 0);

    const auto* link = childNamed(node, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ((*link)["dir"], false);  // a link is not followed
    EXPECT_TRUE((*link)["count"].is_null());
    EXPECT_EQ((*link)["bytes"], allocated(home + "/link"));
}

TEST_F(AnalyzeTest, HiddenFlagListsHiddenEntries) {
    const auto node = analyze({{"cmd", "analyze"}, {"path", home + "/OnlyHidden"}});
    EXPECT_EQ(node["name"], "OnlyHidden");
    EXPECT_EQ(node["children"], json::array());
    EXPECT_EQ(node["bytes"], 0);
    const auto shown =
        analyze({{"cmd", "analyze"}, {"path", home + "/OnlyHidden/"}, {"hidden", true}});
    EXPECT_EQ(shown["path"], home + "/OnlyHidden");
    ASSERT_EQ(shown["children"].size(), 1u);
    EXPECT_EQ(shown["children"][0]["name"], ".secret");
    EXPECT_EQ(shown["bytes"], allocated(home + "/OnlyHidden/.secret"));
}

TEST_F(AnalyzeTest, TildePathsAndWrongTypesUseDefaults) {
    const auto sub = analyze({{"cmd", "analyze"}, {"path", "~/Library"}});
    EXPECT_EQ(sub["path"], home + "/Library");
    ASSERT_EQ(sub["children"].size(), 1u);
    EXPECT_EQ(sub["children"][0]["safety"], "safe");
    const auto wrong = analyze({{"cmd", "analyze"}, {"path", 42}, {"hidden", "yes"}});
    EXPECT_EQ(wrong["name"], "Home");
    EXPECT_EQ(childNamed(wrong, ".profile"), nullptr);
}

TEST_F(AnalyzeTest, UnreadableMissingOrRelativeFoldersGiveEmptyNodes) {
    for (const auto& path :
         {home + "/missing", std::string("relative/folder"), std::string(""), home + "/notes"}) {
        const auto node = analyze({{"cmd", "analyze"}, {"path", path}});
        EXPECT_EQ(node["children"], json::array()) << path;
        EXPECT_EQ(node["bytes"], 0) << path;
        EXPECT_EQ(node["count"], 0) << path;
    }
}

TEST_F(AnalyzeTest, LockedChildFolder) {
    dir.write("home/Locked/inside.bin", std::string(30000, 'l'));
    ASSERT_EQ(::chmod((home + "/Locked").c_str(), 0), 0);
    test::WithoutPermissionOverride asUser;
    if (!asUser.effective((home + "/Locked").c_str())) GTEST_SKIP();
    const auto node = analyze({{"cmd", "analyze"}});
    const auto* locked = childNamed(node, "Locked");
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ((*locked)["dir"], true);
    EXPECT_EQ((*locked)["locked"], true);
    EXPECT_TRUE((*locked)["count"].is_null());
    EXPECT_EQ((*locked)["hasChildren"], false);
    EXPECT_EQ((*locked)["bytes"], 0);
}

TEST_F(AnalyzeTest, MissingModificationDateIsZero) {
    // A child that vanishes between listing and reading its values.
    auto node = analyzeFolder(home, false, home, 1);
    ChildEntry gone;
    gone.name = "gone";
    node.children.push_back(gone);
    EXPECT_EQ(toJson(node)["children"].back()["mtime"], 0.0);
}

TEST_F(AnalyzeTest, PickFolderPostsRootResultOrNothing) {
    world.send({{"cmd", "pickFolder"}});
    ASSERT_EQ(world.folders.titles.size(), 1u);
    EXPECT_EQ(world.folders.titles[0], "Choose a folder to analyse");
    EXPECT_TRUE(world.page.answers.empty());

    world.folders.answers.push_back(home + "/Projects");
    world.send({{"cmd", "pickFolder"}});
    const auto roots = world.page.payloads("rootResult");
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0]["name"], "Projects");
    EXPECT_EQ(roots[0]["count"], 1);  // hidden items off: .git is left out
    EXPECT_TRUE(world.page.payloads("analyzeResult").empty());
}

TEST_F(AnalyzeTest, FreeRefreshPostsStat) {
    world.send({{"cmd", "freeRefresh"}});
    const auto stats = world.page.payloads("stat");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(keysOf(stats[0]), (std::set<std::string>{"total", "free"}));
    EXPECT_GT(stats[0]["total"].get<std::int64_t>(), 0);
}

}  // namespace
}  // namespace qb
