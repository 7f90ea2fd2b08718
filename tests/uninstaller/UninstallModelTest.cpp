/*
 * Drives the uninstaller model end to end against fakes: a temporary tree holding one system
 * desktop entry, one user entry and one AppImage, scripted dpkg-query and apt-get answers, a trash
 * folder and scripted alert answers. The fixture registers the uninstaller actions on a World
 * bridge, sends the maint/uninstall command, and keeps each model the actions present. Tests then
 * select rows, run the queued work with queues.drain, and check the view, the alerts, the toasts,
 * the trashed paths and the admin scripts.
 */
#include <gmock/gmock.h>

#include "support/Fakes.h"
#include "support/TempDir.h"
#include "uninstaller/UninstallerActions.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Kind = InventoryRoots::Kind;

// Reports every app as not running and refuses every quit request, so no removal here waits on a
// running app.
class NothingRuns final : public RunningApps {
  public:
    bool isRunning(const AppInfo&) override { return false; }
    bool askToQuit(const AppInfo&) override { return false; }
};

class UninstallFlow : public ::testing::Test {
  protected:
    UninstallFlow() {
        system = dir.write("usr/share/applications/editor.desktop",
                           "[Desktop Entry]\nType=Application\nName=Editor\n");
        mine = dir.write("home/.local/share/applications/org.example.Notes.desktop",
                         "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n");
        dir.write("home/Applications/Shot.AppImage", "x");
        dir.makeFolder("home/.config/notes");
        UninstallerEnvironment env;
        env.inventory.home = dir / "home";
        env.inventory.appImages = dir / "home/Applications";
        env.inventory.entries = {{dir / "usr/share/applications", Kind::system},
                                 {dir / "home/.local/share/applications", Kind::user}};
        env.data = productDataRoots(dir / "home");
        env.running = std::make_shared<NothingRuns>();
        // Every item measures 1000 bytes, which is why the views show 1 KB per item and 2 KB
        // reclaimable for an app plus one data item.
        env.itemSize = [](const std::string&) { return std::int64_t{1000}; };
        // Sleeping returns at once, so waits inside the flow cost no time.
        env.sleep = [](std::chrono::milliseconds) {};
        env.needsRoot = [](const std::string&) { return false; };
        // The lambda takes env by value because the local dies when the constructor ends, and it
        // captures this to store each presented model and count the presentations.
        world = std::make_unique<World>(dir / "home", [this, env](PageBridge& b) {
            registerUninstallerActions(
                b,
                [this](const auto& m) {
                    model = m;
                    ++presented;
                },
                env);
        });
        world->trash.folder = dir.makeFolder("trash");
        // dpkg-query -S maps the system entry's path to the package editor, and -W gives its
        // version; together they produce the row detail apt · 2.1.
        world->tools.record("/usr/bin/dpkg-query", {"-S", "--", system},
                            {0, "editor: " + system + "\n", ""});
        world->tools.record("/usr/bin/dpkg-query",
                            {"-W", "-f=${Package}\t${Version}\n", "--", "editor"},
                            {0, "editor\t2.1\n", ""});
        // Sending the command builds and presents the model once, before any test body runs.
        world->send({{"cmd", "maint"}, {"job", "uninstall"}});
    }
    // Scripts the apt-get dry run for removing editor; each test passes the lines the confirmation
    // should read from.
    void simulation(const std::string& out) {
        world->tools.record("/usr/bin/apt-get", {"-s", "remove", "--", "editor"}, {0, out, ""});
    }

    TempDir dir;
    std::string system, mine;
    std::unique_ptr<World> world;
    std::shared_ptr<UninstallModel> model;
    int presented = 0;
};

TEST_F(UninstallFlow, ListsAndSearchesByNameOrAppId) {
    ASSERT_TRUE(model);
    EXPECT_EQ(presented, 1);
    auto view = model->view();
    EXPECT_FALSE(view.loading);
    EXPECT_EQ(view.listHead, "INSTALLED APPS · 3");
    std::vector<std::string> rows;
    for (const auto& row : view.rows) rows.push_back(row.name + " | " + row.detail);
    // The packaged app shows its source and version, and the user entry and the AppImage both show
    // local.
    EXPECT_THAT(rows, ElementsAre("Editor | apt · 2.1", "Notes | local", "Shot | local"));
    EXPECT_EQ(view.detailTitle, "Select an app");
    EXPECT_EQ(view.detailInfo, "3 apps · Ctrl-click to select several");
    EXPECT_FALSE(view.moveEnabled);

    // Matching ignores case and also looks at the app id: only Notes has org.example in its file
    // name, and the heading counts matches out of the total.
    model->setQuery("ORG.EXAMPLE");
    view = model->view();
    EXPECT_EQ(view.listHead, "MATCHES · 1 OF 3");
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].name, "Notes");
}

TEST_F(UninstallFlow, OneAppShowsItsSizesAndItsDataBox) {
    model->select({mine});
    // Sizes are measured on the queues, so until they are drained the detail shows a placeholder.
    EXPECT_EQ(model->view().detailInfo, "Measuring…");
    world->queues.drain();
    const auto view = model->view();
    EXPECT_EQ(view.detailTitle, "Notes");
    // The app is its 1000-byte desktop file, and the one data item is home/.config/notes, also
    // 1000 bytes.
    EXPECT_EQ(view.detailInfo, "App 1 KB  ·  1 data item 1 KB");
    EXPECT_EQ(view.dataTitle, "Also remove app data & settings (1 item · 1 KB)");
    EXPECT_TRUE(view.dataEnabled);
    EXPECT_TRUE(view.moveEnabled);
}

TEST_F(UninstallFlow, MoveToTrashIsDisabledUntilTheReportAndReturnCancels) {
    model->select({mine});
    world->queues.drain();
    model->setIncludeData(true);
    // The first press starts the run and keeps the button disabled until the report of what will
    // be removed is ready.
    model->moveToTrash();
    EXPECT_TRUE(model->view().busy);
    EXPECT_FALSE(model->view().moveEnabled);
    model->moveToTrash();  // a second press during the run does nothing
    world->queues.drain();
    ASSERT_EQ(world->alerts.shown.size(), 1u);
    EXPECT_EQ(world->alerts.shown[0].message, "Move “Notes” to the Trash?");
    EXPECT_EQ(
        world->alerts.shown[0].informative,
        "The app and its data (1 item) will be moved to the Trash. Reversible — drag back from "
        "the Trash, or use the restore tool — until you empty it.");
    EXPECT_THAT(world->trash.trashed, IsEmpty());  // unscripted: Return pressed Cancel
    EXPECT_FALSE(model->view().busy);

    // Answer 0 picks the first button, the move, so this run trashes the entry and its data.
    world->alerts.answers = {0};
    model->moveToTrash();
    world->queues.drain();
    // The app is trashed before its data, and 2 KB is the two 1000-byte items.
    EXPECT_THAT(world->trash.trashed, ElementsAre(mine, dir / "home/.config/notes"));
    EXPECT_THAT(world->desktop.toasts,
                ElementsAre("Moved “Notes” to the Trash — 2 KB reclaimable"));
    // After the move the list is rebuilt without Notes.
    EXPECT_EQ(model->view().listHead, "INSTALLED APPS · 2");
}

TEST_F(UninstallFlow, AptRemovalShowsWhatElseGoesAndRefusesEssentials) {
    simulation("Remv editor [2.1]\nRemv editor-plugins [2.1]\n");
    // Answer 1 is Cancel, so the first run only shows the confirmation.
    world->alerts.answers = {1};
    model->select({system});
    model->moveToTrash();
    world->queues.drain();
    ASSERT_EQ(world->alerts.shown.size(), 1u);
    EXPECT_EQ(world->alerts.shown[0].message, "Remove “Editor”?");
    EXPECT_THAT(world->alerts.shown[0].buttons, ElementsAre("Remove", "Cancel"));
    EXPECT_THAT(world->alerts.shown[0].informative, HasSubstr("apt also removes: editor-plugins."));
    EXPECT_THAT(world->alerts.shown[0].informative, HasSubstr("“Editor” (apt package editor)"));
    // apt's removal can't be dragged back: the Trash is promised only for what goes there.
    EXPECT_THAT(world->alerts.shown[0].informative,
                ::testing::StartsWith("Removed through the package manager instead"));

    // Clearing the recordings replaces the first dry run with one that warns of essential
    // packages.
    world->tools.recordings.clear();
    simulation(
        "WARNING: The following essential packages will be removed.\n"
        "This should NOT be done unless you know exactly what you are doing!\n  editor\n"
        "Remv editor [2.1]\n");
    model->moveToTrash();
    world->queues.drain();
    EXPECT_EQ(world->alerts.shown.size(), 1u);  // refused before any confirmation
    // No admin script was queued, so apt removed nothing.
    EXPECT_THAT(world->admin.scripts, IsEmpty());
    EXPECT_THAT(
        world->desktop.toasts,
        ElementsAre(
            "Couldn't remove “Editor” — it would remove essential system packages (editor)"));
}

TEST_F(UninstallFlow, SeveralAppsAreNamedInTheConfirmation) {
    // With two apps selected, the detail shows a count and the data box applies to all of them.
    model->select({mine, dir / "home/Applications/Shot.AppImage"});
    EXPECT_EQ(model->view().detailTitle, "2 apps selected");
    EXPECT_EQ(model->view().dataTitle, "Also remove app data & settings (for all)");
    model->moveToTrash();
    world->queues.drain();
    ASSERT_EQ(world->alerts.shown.size(), 1u);
    EXPECT_EQ(world->alerts.shown[0].message, "Move 2 apps to the Trash?");
    // The selected apps are named in the informative text, separated by commas, before the
    // explanation.
    EXPECT_THAT(world->alerts.shown[0].informative,
                ::testing::StartsWith("Notes, Shot\n\nThe apps will"));
    EXPECT_THAT(world->alerts.shown[0].buttons, ElementsAre("Move 2 to Trash", "Cancel"));
}

}  // namespace
}  // namespace qb::test
