/*
 * Checks the updates panel JSON that updatesPanel builds from a system HealthResult and a Homebrew
 * HealthResult, and the bridge actions that registerUpdatesActions installs. The pure tests
 * compare whole or partial panel objects. The fixture wires a fake world whose apt tool is
 * /test/apt and whose only Homebrew candidate is a non-executable file, so every Homebrew path
 * ends in the "not installed" notice. Bridge tests send page commands through world.send and read
 * back what the fake page recorded under each callback name.
 */
#include <gtest/gtest.h>

#include "panels/updates/UpdatesActions.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using nlohmann::json;
using namespace updates;
using test::TempDir;
using test::World;

// A healthy system result with no rows and no advice, shared by tests that only vary the Homebrew
// side.
HealthResult upToDate() {
    return {HealthStatus::ok, "System is up to date", {}, std::nullopt};
}

// With both results ok, sub says everything is up to date and each section repeats its hint as the
// empty text. Only the system section gets the Open Software act. Meta has two lines here, while
// the next test, passing true with outdated packages, expects three.
TEST(UpdatesPanel, LinuxTextsAndTheSoftwareCentreAct) {
    const HealthResult brew{
        HealthStatus::ok, "Homebrew isn't installed — nothing to check", {}, std::nullopt};
    const auto panel = updatesPanel(upToDate(), brew, false);
    EXPECT_EQ(panel, json::parse(R"j({
      "title": "App & system updates", "sub": "Everything up to date", "icon": "update",
      "sections": [
        {"title": "System packages, Flatpak & Snap", "hint": "System is up to date",
         "empty": "System is up to date", "items": [],
         "act": {"label": "Open Software", "software": "updates"}},
        {"title": "Homebrew packages", "hint": "Homebrew isn't installed — nothing to check",
         "empty": "Homebrew isn't installed — nothing to check", "items": []}],
      "meta": ["System updates install in the Software app — some need a restart.",
               "Homebrew updates install right here, no password needed."]})j"));
}

TEST(UpdatesPanel, RowsCarryTheirSourceAndBrewActs) {
    // Each detail triple becomes a row with name, detail and a warn badge naming its source, so
    // apt and Flatpak rows can be told apart.
    HealthResult system{HealthStatus::attention,
                        "2 system updates available",
                        {{"apt", "2.6.1 → 2.6.2", "apt"}, {"org.gnome.Maps", "user", "Flatpak"}},
                        "Install from  Software ▸ Updates"};
    // The system advice is joined to its summary with a dash in that section's hint, but the
    // Homebrew hint asserted below is built from the count and ignores this advice text.
    HealthResult brew{HealthStatus::attention,
                      "81 Homebrew packages out of date",
                      {},
                      "Update them yourself in a terminal:  brew upgrade"};
    // 81 rows, one more than the 80 the Homebrew section lists, so count reports 81 while items
    // holds 80.
    for (int i = 0; i < 81; ++i) brew.detail.push_back({"pkg" + std::to_string(i), "", ""});
    const auto panel = updatesPanel(system, brew, true);
    EXPECT_EQ(panel["sub"], "Updates available");
    const auto& rows = panel["sections"][0]["items"];
    EXPECT_EQ(rows[0], json::parse(R"j({"name": "apt", "detail": "2.6.1 → 2.6.2",
                                       "badge": {"text": "apt", "kind": "warn"}})j"));
    EXPECT_EQ(rows[1]["badge"]["text"], "Flatpak");
    EXPECT_EQ(panel["sections"][0]["hint"],
              "2 system updates available — Install from  Software ▸ Updates");

    const auto& brewSection = panel["sections"][1];
    EXPECT_EQ(brewSection["count"], 81);
    EXPECT_EQ(brewSection["items"].size(), 80u);
    // Each listed Homebrew row carries its own Update act naming the package. The section adds
    // Update all and a ghost Roll back act.
    EXPECT_EQ(brewSection["items"][0]["acts"],
              json::parse(R"j([{"label": "Update", "brewOne": "pkg0"}])j"));
    EXPECT_EQ(brewSection["items"][0]["badge"],
              json::parse(R"j({"text": "update", "kind": "warn"})j"));
    EXPECT_EQ(brewSection["act"], json::parse(R"j({"label": "Update all", "brewAll": true})j"));
    EXPECT_EQ(brewSection["act2"],
              json::parse(
                  R"j({"label": "Roll back last update", "brewRollback": true, "ghost": true})j"));
    EXPECT_EQ(brewSection["hint"],
              "Homebrew is yours — updating needs no password. 81 out of date.");
    EXPECT_EQ(panel["meta"].size(), 3u);

    // An error on the system side with Homebrew ok gives the neutral "Checked …" line instead of
    // either the up-to-date or the updates-available sub.
    system.status = HealthStatus::error;
    brew = {HealthStatus::ok, "All Homebrew packages are up to date", {}, std::nullopt};
    EXPECT_EQ(updatesPanel(system, brew, false)["sub"],
              "Checked system packages, Flatpak, Snap and Homebrew");
}

// Registers the updates actions with apt at /test/apt, brew limited to the file written below, and
// the rollback record kept under the temporary folder.
class UpdatesBridge : public ::testing::Test {
  protected:
    UpdatesBridge()
        : world(dir.path(), [this](PageBridge& b) {
              UpdatesSetup setup;
              setup.systemTools.apt = "/test/apt";
              setup.brewCandidates = {brew};
              setup.recordFile = dir / "state/brew-rollback.json";
              registerUpdatesActions(b, setup);
          }) {}
    // Declared before brew and world: members initialise in declaration order, so the folder and
    // the brew file exist before world's setup lambda can read them.
    TempDir dir;
    // The file is not executable, so the actions find no usable Homebrew.
    std::string brew = dir.write("brew", "#!/bin/sh\n");
    World world;
};

TEST_F(UpdatesBridge, SoftwareCentreOnlyFromTheFixedTable) {
    // Only the string "updates" maps to a launch. A URL, a number and null launch nothing, so page
    // text never reaches the command line.
    for (const json& target : {json("updates"), json("file:///etc/passwd"), json(1), json()}) {
        // Cleared for each target, so each check sees only the launches from that one send.
        world.desktop.detached.clear();
        world.send({{"cmd", "openSoftware"}, {"target", target}});
        if (target == "updates") {
            EXPECT_EQ(world.desktop.detached, (std::vector<std::vector<std::string>>{
                                                  {"/usr/bin/gnome-software", "--mode=updates"}}));
        } else {
            EXPECT_TRUE(world.desktop.detached.empty()) << target;
        }
    }
}

TEST_F(UpdatesBridge, UpgradeShowsBusyThenNoticeAndPanel) {
    // An apt listing with only its header means no system updates; it is used when the panel is
    // rebuilt after the upgrade attempt.
    world.tools.record("/test/apt", {"list", "--upgradable"}, {0, "Listing...\n", ""});
    // The busy text counts the names given, even an odd one. The answers follow in order: busy,
    // then a failure toast, a rebuilt panel and a maintResult with ok false.
    world.send({{"cmd", "brewUpgrade"}, {"names", {"bad name"}}});
    ASSERT_GE(world.page.answers.size(), 3u);
    EXPECT_EQ(world.page.answers[0].callback, "updateBusy");
    EXPECT_EQ(world.page.answers[0].payload, (json{{"msg", "Updating 1 package…"}}));
    // brew isn't executable, so there is no Homebrew.
    EXPECT_EQ(world.desktop.toasts, std::vector<std::string>{"Homebrew isn't installed."});
    EXPECT_EQ(world.page.payloads("updatesResult").at(0)["sub"], "Everything up to date");
    EXPECT_EQ(world.page.payloads("maintResult").at(0),
              (json{{"job", "appupdates"}, {"ok", false}, {"msg", "Homebrew isn't installed."}}));

    world.page.answers.clear();
    // With no names, the busy text covers all packages; rollback has its own busy text.
    world.send({{"cmd", "brewUpgrade"}});
    EXPECT_EQ(world.page.payloads("updateBusy").at(0)["msg"], "Updating all Homebrew packages…");
    world.page.answers.clear();
    world.send({{"cmd", "brewRollback"}});
    EXPECT_EQ(world.page.payloads("updateBusy").at(0)["msg"], "Rolling back…");
}

TEST_F(UpdatesBridge, PanelJobAnswersUpdatesResult) {
    // One upgradable line in apt's format. The appupdates job turns the part before the slash into
    // a row with an apt badge.
    world.tools.record(
        "/test/apt", {"list", "--upgradable"},
        {0, "Listing...\nbash/stable 5.2.15-2+b13 amd64 [upgradable from: 5.2.15-2+b8]\n", ""});
    world.send({{"cmd", "maint"}, {"job", "appupdates"}});
    const auto panel = world.page.payloads("updatesResult").at(0);
    EXPECT_EQ(panel["sections"][0]["items"][0]["name"], "bash");
    EXPECT_EQ(panel["sections"][0]["items"][0]["badge"]["text"], "apt");
}

}  // namespace
}  // namespace qb
