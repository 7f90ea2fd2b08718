// Names that are not UTF-8 (old archives, downloads from other systems): the
// page gets a form of the path it can hand back, and every item action then
// finds exactly the file on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "diskmap/DiskmapActions.h"
#include "platform/Paths.h"
#include "platform/linux/FreedesktopTrash.h"
#include "privileged/SpawnToolRunner.h"
#include "shell/ShellActions.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using nlohmann::json;
using test::exists;
using test::readFile;
namespace fs = std::filesystem;

class OddNamesTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string home = dir.makeFolder("home/me");
    std::string folder = dir.makeFolder("home/me/Old Archive \xe9t\xe9");
    std::string name = "r\xe9sum\xe9 \xff\xfe.txt";  // Latin-1 and two bytes no text has
    std::string file = dir.write("home/me/Old Archive \xe9t\xe9/" + name, "kept since 1998");
    test::World world{home};  // its fakes, around a bridge that uses the real Trash
    FreedesktopTrash trash{world.services.dataHome};
    Services services{home,
                      world.services.dataHome,
                      "",
                      world.alerts,
                      world.folders,
                      world.desktop,
                      world.defaults,
                      world.clock,
                      world.queues,
                      trash,
                      world.tools,
                      world.admin,
                      world.helper};
    std::shared_ptr<PageBridge> bridge = [this] {
        auto made = PageBridge::create(services, world.page);
        registerDiskmapActions(*made);
        registerShellActions(*made);
        return made;
    }();

    void send(const json& message) {
        bridge->receive(message);
        world.queues.drain();
    }
    // The folder as the page gets it from the analysis, then its one child.
    json analysedChild() {
        send({{"cmd", "analyze"}, {"path", pageText(folder)}});
        const auto answers = world.page.payloads("analyzeResult");
        if (answers.empty() || answers.back()["children"].size() != 1) return json::object();
        return answers.back()["children"][0];
    }
};

TEST_F(OddNamesTest, ThePageGetsUtf8ThatMapsBackToTheExactBytes) {
    const auto child = analysedChild();
    ASSERT_TRUE(child.is_object());
    const std::string pagePath = child["path"];
    EXPECT_TRUE(isValidUtf8(pagePath));
    EXPECT_EQ(nativeText(pagePath), file);
    EXPECT_EQ(nativeText(child["name"].get<std::string>()), name);

    send({{"cmd", "itemInfo"}, {"path", pagePath}});
    const auto info = world.page.payloads("daInfo").back();
    EXPECT_EQ(info["path"], pagePath);
    EXPECT_EQ(info["kind"], "TXT file");
    EXPECT_EQ(info["logical"], 15);
}

TEST_F(OddNamesTest, EveryItemActionReachesTheFile) {
    const std::string pagePath = analysedChild()["path"];
    send({{"cmd", "copyPath"}, {"paths", {pagePath}}});
    send({{"cmd", "quicklook"}, {"path", pagePath}});
    send({{"cmd", "openItem"}, {"path", pagePath}});
    send({{"cmd", "reveal"}, {"path", pagePath}});
    EXPECT_EQ(world.desktop.clipboard, std::vector<std::string>{file});
    EXPECT_EQ(world.desktop.previews, std::vector<std::string>{file});
    EXPECT_EQ(world.desktop.openedPaths, std::vector<std::string>{file});
    EXPECT_EQ(world.desktop.revealed, std::vector<std::vector<std::string>>{{file}});

    const auto dest = dir.makeFolder("home/me/Sorted \xe9");
    world.folders.answers.push_back(dest);
    send({{"cmd", "moveTo"}, {"paths", {pagePath}}});
    EXPECT_EQ(world.page.payloads("daResult").back()["ok"], 1);
    EXPECT_EQ(readFile(dest + "/" + name), "kept since 1998");
}

TEST_F(OddNamesTest, TrashedAndRestoredWithTheSameName) {
    const std::string pagePath = analysedChild()["path"];
    world.alerts.answers = {0};
    send({{"cmd", "trash"}, {"paths", {pagePath}}});
    const auto answer = world.page.payloads("daResult").back();
    EXPECT_EQ(answer["ok"], 1);
    EXPECT_EQ(answer["failed"], json::array());
    EXPECT_EQ(answer["paths"], json::array({pagePath}));
    ASSERT_FALSE(exists(file));

    // Put it back the way a file manager does: Path= of its .trashinfo.
    const auto trashed = world.services.dataHome + "/Trash/files/" + name;
    const auto info = readFile(world.services.dataHome + "/Trash/info/" + name + ".trashinfo");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(info, match, std::regex("\nPath=([^\n]*)\n")));
    const auto recorded = FreedesktopTrash::percentDecode(match[1]);
    EXPECT_EQ(recorded, file);
    ASSERT_EQ(::rename(trashed.c_str(), recorded.c_str()), 0);
    EXPECT_EQ(readFile(file), "kept since 1998");
}

}  // namespace
}  // namespace qb
