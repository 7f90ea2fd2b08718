/*
 * Drives the leftover search and removal commands through a real PageBridge wired to fakes, over a
 * temporary home, system root and inventory folder. send hands a message to the bridge and drains
 * the queues, so the page's daLeftoversResult and daBusy payloads can be read back right away. The
 * tests cover term checks, grouping and totals, the confirmation alert, refusing any path the last
 * answer didn't hold, and items owned by another user. Those go to the helper first, then through
 * one administrator script, which ShellAdmin really runs with the test's rights.
 */
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>

#include "diskmap/Safety.h"
#include "leftovers/LeftoverActions.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the administrator command line with the test's own rights (root in the
// build containers), so what the script would do really happens in the fixture.
class ShellAdmin final : public AdminShell {
  public:
    // Every command received, in order, cancelled ones included.
    std::vector<std::string> scripts;
    std::deque<bool> cancel;  // per prompt; unscripted: runs
    // Takes one scripted answer per call. With none left, the command really runs, and its exit
    // status chooses between Done and failure.
    AdminOutcome runAdminScript(const std::string& command) override {
        scripts.push_back(command);
        const bool cancelled = !cancel.empty() && cancel.front();
        if (!cancel.empty()) cancel.pop_front();
        if (cancelled) return {false, true, "Cancelled."};
        // The command is quoted into a single argument for sh -c, so its own quoting survives
        // intact.
        const int status = std::system(("/bin/sh -c " + shellQuote(command)).c_str());
        return status == 0 ? AdminOutcome{true, false, "Done."}
                           : AdminOutcome{false, false, "The command failed."};
    }
};

// Owner given to items so they count as another user's.
constexpr uid_t kStranger = 65534;

// A fixture home and system tree around the real bridge with the leftover actions.
class Leftovers : public ::testing::Test {
  protected:
    Leftovers() {
        // The fake Trash records its moves in this folder, and tests read sizes of moved items
        // from it.
        trash.folder = dir.makeFolder("trash");
        (void)dir.makeFolder("home");
        (void)dir.makeFolder("inventory");
        environment.systemRoot = dir / "sys";
        environment.uid = ::getuid();
        environment.gid = ::getgid();
        environment.inventory.home = dir / "home";
        // The inventory folder counts as user-installed software, so an app entry written there
        // later makes its name no leftover.
        environment.inventory.entries = {{dir / "inventory", InventoryRoots::Kind::user}};
        environment.manifest = dir / "manifest.log";
        // The environment is filled in completely before it is handed to the registration.
        registerLeftoverActions(*bridge, environment);
    }
    std::string at(const std::string& relative) const { return dir / relative; }
    // Gives an item to another user; false where the tests can't (not root).
    bool giveAway(const std::string& relative) const {
        return ::lchown(at(relative).c_str(), kStranger, kStranger) == 0;
    }
    void send(const json& message) {
        // Draining runs whatever the bridge posted, so the answer is on the page when send
        // returns.
        bridge->receive(message);
        world.queues.drain();
    }
    // Valid only after at least one search has answered, since back() of an empty list is
    // undefined.
    json lastAnswer() const { return world.page.payloads("daLeftoversResult").back(); }
    std::vector<std::string> busyTexts() const {
        std::vector<std::string> texts;
        for (const auto& payload : world.page.payloads("daBusy")) texts.push_back(payload["msg"]);
        return texts;
    }

    TempDir dir;
    World world{dir / "home"};
    // A reference into world, so world must be declared above it. Members are initialised in
    // declaration order.
    FakeTrash& trash = world.trash;
    ShellAdmin admin;
    Services services{dir / "home",
                      dir / "home/.local/share",
                      "",
                      world.alerts,
                      world.folders,
                      world.desktop,
                      world.defaults,
                      world.clock,
                      world.queues,
                      world.trash,
                      world.tools,
                      admin,
                      world.helper};
    // Built after services, which is declared just above it.
    std::shared_ptr<PageBridge> bridge = PageBridge::create(services, world.page);
    LeftoverEnvironment environment;
};

TEST_F(Leftovers, ATermTooShortGetsTheNoteAndNoSearch) {
    // " a " is one character once trimmed, and a number or null isn't text. Each gets the note
    // with no groups and no busy message.
    for (const json& term : {json(" a "), json(""), json(7), json(nullptr)}) {
        world.page.answers.clear();
        send({{"cmd", "daLeftovers"}, {"term", term}});
        ASSERT_EQ(world.page.payloads("daLeftoversResult").size(), 1u);
        // A string term is echoed as sent, spaces included. Any other type is echoed as "".
        EXPECT_EQ(lastAnswer(), (json{{"term", term.is_string() ? term : json("")},
                                      {"groups", json::array()},
                                      {"note", "Type at least two characters."}}));
        EXPECT_THAT(world.page.payloads("daBusy"), IsEmpty());
    }
}

TEST_F(Leftovers, AnswersWithGroupsTotalsAndTheNote) {
    (void)dir.write("home/.cache/acme/blob", std::string(60000, 'x'));
    (void)dir.write("home/.config/acme.conf", "x");
    (void)dir.write("sys/var/log/acme.log", std::string(20000, 'x'));
    (void)dir.write("home/.config/other.conf", "x");
    // Whether the handover worked decides the expected root flag, rootCount and note, so the test
    // runs both as root and not.
    const bool theirs = giveAway("sys/var/log/acme.log");
    send({{"cmd", "daLeftovers"}, {"term", " Acme"}});

    // The busy text quotes the term exactly as sent, leading space included.
    EXPECT_THAT(busyTexts(), ElementsAre("Hunting “ Acme” leftovers…"));
    const auto answer = lastAnswer();
    EXPECT_EQ(keysOf(answer), (std::set<std::string>{"term", "groups", "total", "count",
                                                     "rootCount", "allPaths", "note"}));
    const auto cache = allocated(at("home/.cache/acme/blob"));
    const auto log = allocated(at("sys/var/log/acme.log"));
    const auto conf = allocated(at("home/.config/acme.conf"));
    EXPECT_EQ(answer["term"], " Acme");
    // The acme folder is listed rather than the blob inside it, and allPaths follows the group
    // order Caches, Logs, Preferences.
    EXPECT_EQ(answer["allPaths"], json::array({at("home/.cache/acme"), at("sys/var/log/acme.log"),
                                               at("home/.config/acme.conf")}));
    ASSERT_EQ(answer["groups"].size(), 3u);
    EXPECT_EQ(answer["groups"][0]["cat"], "Caches");
    EXPECT_EQ(answer["groups"][0]["bytes"], cache);
    EXPECT_EQ(answer["groups"][1]["cat"], "Logs");
    EXPECT_EQ(answer["groups"][2]["cat"], "Preferences");
    EXPECT_EQ(answer["groups"][1]["items"][0],
              (json{{"name", "acme.log"},
                    {"path", at("sys/var/log/acme.log")},
                    {"bytes", log},
                    {"root", theirs},
                    {"safety", safetyLevel(at("sys/var/log/acme.log"))}}));
    // Totals add up the allocated sizes, not the written lengths.
    EXPECT_EQ(answer["total"], cache + log + conf);
    EXPECT_EQ(answer["count"], 3);
    EXPECT_EQ(answer["rootCount"], theirs ? 1 : 0);
    // "need" stays plural even for one item needing the password.
    EXPECT_EQ(answer["note"], "Found 3 items · " + formatBytes(cache + log + conf) +
                                  (theirs ? " · 1 need your password" : "") + ".");

    send({{"cmd", "daLeftovers"}, {"term", "nothing-like-it"}});
    EXPECT_EQ(lastAnswer()["note"], "No leftovers found for “nothing-like-it”.");
    EXPECT_EQ(lastAnswer()["count"], 0);
}

TEST_F(Leftovers, MovesTheUsersOwnItemsAfterConfirmingAndSearchesAgain) {
    (void)dir.write("home/.cache/acme/blob", std::string(60000, 'x'));
    (void)dir.write("home/.config/acme.conf", "x");
    send({{"cmd", "daLeftovers"}, {"term", "acme"}});
    const auto freed = lastAnswer()["total"].get<std::int64_t>();
    // Answer 0 picks the first button, "Move to Trash".
    world.alerts.answers = {0};
    send({{"cmd", "daLeftoverTrash"}, {"paths", lastAnswer()["allPaths"]}, {"term", "acme"}});

    ASSERT_EQ(world.alerts.shown.size(), 1u);
    const auto& alert = world.alerts.shown[0];
    EXPECT_EQ(alert.message, "Move 2 leftovers to the Trash?");
    // The alert lists each item by name after a blank line.
    EXPECT_EQ(alert.informative, "Reclaims " + formatBytes(freed) +
                                     ". Everything goes to the Trash, so it's reversible until you "
                                     "empty it.\n\n  • acme\n  • acme.conf");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Move to Trash", "Cancel"}));
    EXPECT_THAT(trash.trashed, ElementsAre(at("home/.cache/acme"), at("home/.config/acme.conf")));
    EXPECT_THAT(world.desktop.toasts, ElementsAre("Moved 2 leftovers to the Trash — " +
                                                  formatBytes(freed) + " reclaimable."));
    // After removing, the same term is searched again, so the last busy text is the search and the
    // last answer finds nothing.
    EXPECT_EQ(busyTexts().back(), "Hunting “acme” leftovers…");
    EXPECT_THAT(busyTexts(), testing::Contains("Removing leftovers…"));
    EXPECT_EQ(lastAnswer()["note"], "No leftovers found for “acme”.");
    const auto manifest = readFile(at("manifest.log"));
    // Each removal is appended to the manifest under the term.
    EXPECT_THAT(manifest, HasSubstr("Leftovers · acme"));
    EXPECT_THAT(manifest, HasSubstr(at("home/.config/acme.conf")));
}

TEST_F(Leftovers, CancellingChangesNothingAndSearchesAgain) {
    (void)dir.write("home/.config/acme.conf", "x");
    send({{"cmd", "daLeftovers"}, {"term", "acme"}});
    // No alert answer is scripted here. The test requires that nothing moves, no toast appears,
    // and the fresh search still finds the item.
    send({{"cmd", "daLeftoverTrash"}, {"paths", lastAnswer()["allPaths"]}, {"term", "acme"}});
    EXPECT_EQ(world.alerts.shown.size(), 1u);
    EXPECT_THAT(trash.trashed, IsEmpty());
    EXPECT_THAT(world.desktop.toasts, IsEmpty());
    EXPECT_EQ(lastAnswer()["count"], 1);
    EXPECT_THAT(busyTexts(), Not(testing::Contains("Removing leftovers…")));
}

TEST_F(Leftovers, NineItemsShowEightLinesAndTheRestCounted) {
    for (int i = 1; i <= 9; ++i) (void)dir.write("home/.config/acme-" + std::to_string(i), "x");
    send({{"cmd", "daLeftovers"}, {"term", "acme"}});
    send({{"cmd", "daLeftoverTrash"}, {"paths", lastAnswer()["allPaths"]}, {"term", "acme"}});
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    EXPECT_EQ(world.alerts.shown[0].message, "Move 9 leftovers to the Trash?");
    // Eight names are listed; anything beyond them is summed in one line.
    EXPECT_THAT(world.alerts.shown[0].informative,
                testing::EndsWith("\n\n  • acme-1\n  • acme-2\n  • acme-3\n  • acme-4\n  • acme-5\n"
                                  "  • acme-6\n  • acme-7\n  • acme-8\n  • … and 1 more"));
}

// Paths the last answer didn't hold are never moved, whatever the page sends.
TEST_F(Leftovers, RefusesEveryPathTheLastAnswerDidNotHold) {
    (void)dir.write("home/.config/acme.conf", "x");
    (void)dir.write("home/Documents/acme-report.txt", "x");  // not in a searched place
    (void)dir.write("home/.config/unrelated.conf", "x");
    // The search is done before acme-new exists, so the answer can't hold it.
    send({{"cmd", "daLeftovers"}, {"term", "acme"}});
    (void)dir.write("home/.cache/acme-new", "x");  // appeared after the answer
    // Each refusal searches afresh, and that answer holds the newcomer: it goes first.
    const std::vector<json> strangers{json::array({at("home/.cache/acme-new")}),
                                      json::array({at("home/Documents/acme-report.txt")}),
                                      json::array({at("home/.config/unrelated.conf")}),
                                      json::array({"home/.config/acme.conf"}),
                                      json::array({at("home/.config/../.config/missing")}),
                                      json::array({at("home")}),
                                      json("not a list"),
                                      json::array({5})};
    // Relative, missing, the home itself, a non-list and a number are all refused without an
    // alert, each with the same toast.
    for (const auto& paths : strangers) {
        world.desktop.toasts.clear();
        send({{"cmd", "daLeftoverTrash"}, {"paths", paths}, {"term", "acme"}});
        EXPECT_THAT(world.alerts.shown, IsEmpty()) << paths;
        EXPECT_THAT(world.desktop.toasts, ElementsAre("Nothing could be removed.")) << paths;
    }
    // Nothing from any refused batch reached the Trash.
    EXPECT_THAT(trash.trashed, IsEmpty());
    EXPECT_TRUE(exists(at("home/Documents/acme-report.txt")));

    // Beside a real leftover, a stranger is named in the confirmation and stays.
    world.alerts.answers = {0};
    send({{"cmd", "daLeftoverTrash"},
          {"paths", {at("home/.config/acme.conf"), at("home/.config/unrelated.conf")}},
          {"term", "acme"}});
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    // One leftover gives the singular message, and the stranger is named under Skipped.
    EXPECT_EQ(world.alerts.shown[0].message, "Move 1 leftover to the Trash?");
    EXPECT_THAT(world.alerts.shown[0].informative,
                HasSubstr("\n\nSkipped:\n• unrelated.conf — not among the leftovers found"));
    EXPECT_THAT(trash.trashed, ElementsAre(at("home/.config/acme.conf")));
    EXPECT_TRUE(exists(at("home/.config/unrelated.conf")));
}

TEST_F(Leftovers, RefusesWhatAFreshSearchNoLongerFinds) {
    (void)dir.write("home/.config/painter", "x");
    (void)dir.write("home/.cache/oldpainter", "x");
    send({{"cmd", "daLeftovers"}, {"term", "painter"}});
    ASSERT_EQ(lastAnswer()["count"], 2);
    // Installed meanwhile: its settings are no leftover any more.
    (void)dir.write("inventory/painter.desktop",
                    "[Desktop Entry]\nType=Application\nName=Painter\nExec=painter\n");
    world.alerts.answers = {0};
    send({{"cmd", "daLeftoverTrash"}, {"paths", lastAnswer()["allPaths"]}, {"term", "painter"}});
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    EXPECT_THAT(world.alerts.shown[0].informative,
                HasSubstr("Skipped:\n• painter — not among the leftovers found"));
    // The check is repeated at removal, so only oldpainter, which the fresh search still finds, is
    // moved.
    EXPECT_THAT(trash.trashed, ElementsAre(at("home/.cache/oldpainter")));
    EXPECT_TRUE(exists(at("home/.config/painter")));
}

// Items of another user: one confirmation, then one administrator request for all.
class OtherUsersLeftovers : public Leftovers {
  protected:
    void SetUp() override {
        (void)dir.write("sys/var/lib/acme/state", std::string(30000, 'x'));
        (void)dir.write("sys/var/log/acme.log", std::string(9000, 'x'));
        (void)dir.write("home/.config/acme.conf", "x");
        // Both system items must be another user's, or the test has nothing to show without root.
        if (!giveAway("sys/var/lib/acme") || !giveAway("sys/var/log/acme.log")) {
            GTEST_SKIP() << "giving files to another user needs root";
        }
        send({{"cmd", "daLeftovers"}, {"term", "acme"}});
        // Both stranger-owned items must be flagged before any removal is tried.
        ASSERT_EQ(lastAnswer()["rootCount"], 2);
        // Every removal in these tests confirms with the first button.
        world.alerts.answers = {0};
    }
    void trashAll() {
        send({{"cmd", "daLeftoverTrash"}, {"paths", lastAnswer()["allPaths"]}, {"term", "acme"}});
    }
    bool inHomeTrash(const std::string& name) const {
        // The administrator script puts items into the home's Trash with a record, not into the
        // fake Trash folder.
        return exists(at("home/.local/share/Trash/files/" + name)) &&
               exists(at("home/.local/share/Trash/info/" + name + ".trashinfo"));
    }
};

TEST_F(OtherUsersLeftovers, GoThroughOneAdministratorScriptWhenNoHelperAnswers) {
    trashAll();
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    // All stranger-owned items share one confirmation and one password prompt.
    EXPECT_THAT(world.alerts.shown[0].informative,
                HasSubstr("\n\n2 items were installed by a system installer — your system asks for "
                          "your password ONCE to move them all."));
    ASSERT_EQ(admin.scripts.size(), 1u);
    // Paths reach the script single-quoted.
    EXPECT_THAT(admin.scripts[0], HasSubstr("'" + at("sys/var/lib/acme") + "'"));
    // The user's own item still goes through the fake Trash.
    EXPECT_THAT(trash.trashed, ElementsAre(at("home/.config/acme.conf")));
    EXPECT_FALSE(exists(at("sys/var/lib/acme")));
    EXPECT_TRUE(inHomeTrash("acme"));
    EXPECT_TRUE(inHomeTrash("acme.log"));
    EXPECT_THAT(world.desktop.toasts.back(),
                testing::StartsWith("Moved 3 leftovers to the Trash — "));
    // Removals done with administrator rights are tagged in the manifest.
    EXPECT_THAT(readFile(at("manifest.log")), HasSubstr("leftovers-admin"));
}

TEST_F(OtherUsersLeftovers, ACancelledPasswordPromptMovesOnlyTheUsersOwn) {
    // The first password prompt is cancelled.
    admin.cancel = {true};
    trashAll();
    ASSERT_EQ(admin.scripts.size(), 1u);
    EXPECT_TRUE(exists(at("sys/var/lib/acme/state")));
    EXPECT_TRUE(exists(at("sys/var/log/acme.log")));
    EXPECT_FALSE(inHomeTrash("acme"));
    // The user's own item sits in the fake Trash folder, which is where its size is read from.
    const auto own = allocated(at("trash/acme.conf"));
    EXPECT_THAT(world.desktop.toasts, ElementsAre("Moved 1 leftover to the Trash — " +
                                                  formatBytes(own) + " reclaimable."));
    // The fresh search still finds both stranger-owned items.
    EXPECT_EQ(lastAnswer()["rootCount"], 2);
}

TEST_F(OtherUsersLeftovers, TheHelperGoesFirstAndItsRefusalIsNotRetriedAsRoot) {
    world.helper.isApproved = true;
    // The helper refuses the acme folder and is unavailable for acme.log, in that order.
    world.helper.answers = {
        HelperOutcome::failed("that path is outside what this helper may remove"),
        HelperOutcome::unavailable("the helper isn't running")};
    trashAll();
    ASSERT_EQ(world.helper.calls.size(), 2u);
    EXPECT_EQ(world.helper.calls[0].path, "trashPath");
    EXPECT_THAT(world.helper.calls[0].args, ElementsAre(at("sys/var/lib/acme")));
    // Only the one the helper couldn't take reaches the administrator script.
    ASSERT_EQ(admin.scripts.size(), 1u);
    // The refused folder must be absent from the script: the helper's refusal is final, and only
    // "unavailable" falls back to the password path.
    EXPECT_THAT(admin.scripts[0], Not(HasSubstr(at("sys/var/lib/acme") + "'")));
    EXPECT_TRUE(exists(at("sys/var/lib/acme/state")));
    EXPECT_TRUE(inHomeTrash("acme.log"));
    EXPECT_THAT(world.desktop.toasts.back(),
                testing::StartsWith("Moved 2 leftovers to the Trash — "));
}

}  // namespace
}  // namespace qb::test
