/*
 * Checks the text helpers behind running-app detection: matching an app id against the scope in a
 * cgroup line, splitting flatpak ps output into ids, and turning an id into the D-Bus object path
 * used to ask an app to quit.
 */
#include <gmock/gmock.h>

#include "uninstaller/RunningApps.h"

namespace qb {
namespace {

TEST(RunningApps, FindsTheAppsOwnScopeInACgroupLine) {
    const std::string gnome =
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
        "app-gnome-org.example.Notes-4242.scope\n";
    const std::string escaped =
        "0::/user.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-77.scope\n";
    const std::string flatpak =
        "0::/user.slice/user@1000.service/app.slice/app-flatpak-org.example.Paint-9.scope\n";
    struct Case {
        const std::string& cgroup;
        const char* id;
        bool running;
    };
    // The near misses show that the whole id must match: a prefix (Note), a suffix
    // (example.Notes), the unescaped name where the scope holds \x2d decoded to a dash, an empty
    // id, and a system service instead of an app scope.
    for (const auto& c :
         {Case{gnome, "org.example.Notes", true}, Case{gnome, "org.example.Note", false},
          Case{gnome, "example.Notes", false}, Case{escaped, "firefox-esr", true},
          Case{escaped, "firefox", false}, Case{flatpak, "org.example.Paint", true},
          Case{flatpak, "", false},
          Case{"0::/system.slice/org.example.Notes.service\n", "org.example.Notes", false}}) {
        EXPECT_EQ(cgroupNamesApp(c.cgroup, c.id), c.running) << c.id << " in " << c.cgroup;
    }
}

TEST(RunningApps, ReadsFlatpakPsAndNamesTheQuitAction) {
    EXPECT_THAT(parseFlatpakPs("org.example.Paint\norg.example.Chat\n\n"),
                ::testing::ElementsAre("org.example.Paint", "org.example.Chat"));
    EXPECT_EQ(busObjectPath("org.example.Paint"), "/org/example/Paint");
    // A dash is not allowed in an object path element, so it becomes an underscore.
    EXPECT_EQ(busObjectPath("org.example.my-app"), "/org/example/my_app");
    EXPECT_EQ(busObjectPath("notes"), "");  // not a bus name: nothing to ask
    EXPECT_EQ(busObjectPath(":1.42"), "");  // a connection, not an app
}

}  // namespace
}  // namespace qb
