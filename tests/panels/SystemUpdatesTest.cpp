/*
 * Tests the parsers for apt list --upgradable, flatpak remote-ls, snap refresh --list and fwupdmgr
 * JSON, and then checkSystemUpdates as a whole against a FakeToolRunner whose answers are recorded
 * per tool path and arguments. Results are flattened into (name, note, source) tuples so that a
 * whole list compares in one assertion. The whole-check cases cover no tools answering, several
 * sources merged into one list, an empty apt answer, a failing apt, and one failed source.
 */
#include <gtest/gtest.h>

#include "panels/updates/SystemUpdates.h"
#include "support/Fakes.h"

namespace qb::updates {
namespace {

using test::FakeToolRunner;

// Flattening gives EXPECT_EQ a comparable, printable value, since DetailLine is compared field by
// field here.
std::vector<std::tuple<std::string, std::string, std::string>> flat(
    const std::vector<DetailLine>& lines) {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (const auto& line : lines) out.emplace_back(line.name, line.note, line.source);
    return out;
}

// A row needs name/suite, version, arch and "[upgradable from: old]", and its note reads "old →
// new". The N: notice, a line without a slash, an empty name and a missing colon after "from" are
// all dropped.
TEST(SystemUpdateParsers, Apt) {
    const auto rows = parseAptUpgradable(
        "Listing...\n"
        "apt/stable-updates 2.6.2 amd64 [upgradable from: 2.6.1]\n"
        "libssl3/stable-security,stable 3.0.15-1~deb12u1 amd64 [upgradable from: "
        "3.0.14-1~deb12u2]\n"
        "N: There is 1 additional version. Please use the '-a' switch to see it\n"
        "odd line [upgradable from: x]\n"
        "/nosuite 1 amd64 [upgradable from: 0]\n"
        "broken/stable 1 amd64 [upgradable from 0]\n");
    EXPECT_EQ(flat(rows), (decltype(flat(rows)){
                              {"apt", "2.6.1 → 2.6.2", "apt"},
                              {"libssl3", "3.0.14-1~deb12u2 → 3.0.15-1~deb12u1", "apt"},
                          }));
    EXPECT_TRUE(parseAptUpgradable("Listing...\n").empty());
}

// An id needs at least two dot-separated, non-empty ASCII segments made of letters, digits, '_' or
// '-', so "_a.-b" passes while "maps", a leading, trailing or doubled dot, a space and ö fail.
TEST(SystemUpdateParsers, FlatpakApplicationIdRule) {
    const std::string huge(300000, 'x');
    const struct {
        std::string line;
        bool listed;
    } cases[] = {
        {"org.gnome.Maps", true},
        {"_a.-b", true},
        {"maps", false},
        {".org.gnome", false},
        {"org.gnome.", false},
        {"org..gnome", false},
        {"org.gnome Maps", false},
        {"org.gnöme.Maps", false},
        // One line longer than any real output: judged without running out of stack.
        {"org." + huge, true},
        {"org." + huge + ".", false},
    };
    for (const auto& c : cases) {
        // The second argument, "user", becomes each line's note.
        EXPECT_EQ(parseFlatpakUpdates(c.line + "\n", "user").size(), c.listed ? 1u : 0u)
            << c.line.substr(0, 40);
    }
}

// The "Application ID" header, blank lines and non-id text are skipped.
TEST(SystemUpdateParsers, FlatpakSnapFwupd) {
    EXPECT_EQ(
        flat(parseFlatpakUpdates(
            "Application ID\norg.gnome.Maps\n\norg.freedesktop.Platform.GL.default\nnot an id\n",
            "user")),
        (decltype(flat({})){{"org.gnome.Maps", "user", "Flatpak"},
                            {"org.freedesktop.Platform.GL.default", "user", "Flatpak"}}));

    // The header row is skipped, and the first two columns give name and version.
    EXPECT_EQ(flat(parseSnapRefreshList("Name     Version  Rev   Size   Publisher   Notes\n"
                                        "firefox  121.0    3626  283MB  mozilla✓    -\n"
                                        "core22   20231123 1033  77MB   canonical✓  base\n")),
              (decltype(flat({})){{"firefox", "121.0", "Snap"}, {"core22", "20231123", "Snap"}}));
    EXPECT_TRUE(parseSnapRefreshList("All snaps up to date.\n").empty());

    // Text before the JSON is tolerated. The note is "current → first release", so "217 → 371". A
    // device with no releases is listed with an empty note, and one without a Name is dropped.
    const auto firmware = parseFwupdUpdates(R"json(WARNING: something first
{
  "Devices" : [
    {"Name" : "UEFI dbx", "Version" : "217", "Releases" : [{"Version" : "371"}, {"Version" : "283"}]},
    {"Name" : "Thunderbolt Controller", "Releases" : []},
    {"Version" : "no name"}
  ]
})json");
    ASSERT_TRUE(firmware);
    EXPECT_EQ(flat(*firmware), (decltype(flat({})){{"UEFI dbx", "217 → 371", "firmware"},
                                                   {"Thunderbolt Controller", "", "firmware"}}));
    // An empty object yields an empty list, while non-JSON text or a non-array Devices yields no
    // result at all.
    EXPECT_EQ(parseFwupdUpdates("{}")->size(), 0u);
    EXPECT_FALSE(parseFwupdUpdates("No updatable devices\n"));
    EXPECT_FALSE(parseFwupdUpdates(R"json({"Devices": 4})json"));
}

class CheckSystemUpdates : public ::testing::Test {
  protected:
    const SystemTools where{};
    FakeToolRunner tools;
    // Records apt's answer for the exact arguments list --upgradable.
    void apt(ToolResult result) { tools.record(where.apt, {"list", "--upgradable"}, result); }
};

// With nothing recorded, no tool answers and the result is an error.
TEST_F(CheckSystemUpdates, NothingInstalledIsAnError) {
    const auto result = checkSystemUpdates(tools, where);
    EXPECT_EQ(result.status, HealthStatus::error);
    EXPECT_EQ(result.headline, "Couldn't run apt, Flatpak, Snap or fwupd");
}

// Apt's stderr warning is ignored, fwupd's exit status 2 with an empty Devices list is not a
// failure, and the headline counts the two detail lines. pkcon refresh must be the first call, and
// every call must use the C locale and a time limit of at most 90 seconds.
TEST_F(CheckSystemUpdates, EverySourceInOneListMarkedWithItsSource) {
    apt({0, "Listing...\napt/stable 2.6.2 amd64 [upgradable from: 2.6.1]\n",
         "WARNING: apt does not have a stable CLI interface. Use with caution in scripts.\n"});
    tools.record(where.flatpak, {"remote-ls", "--updates", "--columns=application", "--system"},
                 {0, "org.gnome.Maps\n", ""});
    tools.record(where.flatpak, {"remote-ls", "--updates", "--columns=application", "--user"},
                 {0, "", ""});
    tools.record(where.snap, {"refresh", "--list"}, {0, "", "All snaps up to date.\n"});
    tools.record(where.fwupdmgr, {"get-updates", "--json"}, {2, "{\"Devices\": []}\n", ""});
    const auto result = checkSystemUpdates(tools, where);
    EXPECT_EQ(result.status, HealthStatus::attention);
    EXPECT_EQ(result.headline, "2 system updates available");
    EXPECT_EQ(result.hint, "Install from  Software ▸ Updates");
    EXPECT_EQ(flat(result.detail), (decltype(flat({})){{"apt", "2.6.1 → 2.6.2", "apt"},
                                                       {"org.gnome.Maps", "system", "Flatpak"}}));
    ASSERT_EQ(tools.calls.front().path, where.pkcon) << "the lists are refreshed first";
    EXPECT_EQ(tools.calls.front().args, std::vector<std::string>{"refresh"});
    for (const auto& call : tools.calls) {
        EXPECT_TRUE(call.options.cLocale) << call.path;
        EXPECT_LE(call.options.timeLimit, std::chrono::seconds(90)) << call.path;
    }
}

TEST_F(CheckSystemUpdates, UpToDateOnlyWhenSomeoneAnswered) {
    struct Case {
        ToolResult apt;
        HealthStatus status;
        std::string headline;
    };
    // Only an apt answer that parses gives "up to date". Exit 100, or a result whose last field is
    // true, gives an error.
    const std::vector<Case> cases{
        {{0, "Listing...\n", ""}, HealthStatus::ok, "System is up to date"},
        {{100, "", "E: Could not open lock file\n"},
         HealthStatus::error,
         "Couldn't read the update list"},
        {{0, "", "", true}, HealthStatus::error, "Couldn't read the update list"},
    };
    for (const auto& c : cases) {
        // Clears the recordings so that each case's apt answer replaces the previous one.
        tools.recordings.clear();
        apt(c.apt);
        const auto result = checkSystemUpdates(tools, where);
        EXPECT_EQ(result.status, c.status) << c.headline;
        EXPECT_EQ(result.headline, c.headline);
    }
}

// An empty apt list does not make the system up to date when snap's answer failed; the expected
// headline is "Couldn't read every update list".
TEST_F(CheckSystemUpdates, OneFailedSourceIsNotUpToDate) {
    apt({0, "Listing...\n", ""});
    tools.record(where.snap, {"refresh", "--list"}, {0, "", "", true});
    const auto result = checkSystemUpdates(tools, where);
    EXPECT_EQ(result.status, HealthStatus::error);
    EXPECT_EQ(result.headline, "Couldn't read every update list");
}

}  // namespace
}  // namespace qb::updates
