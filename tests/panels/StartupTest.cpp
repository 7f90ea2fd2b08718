/*
 * Table tests for each text parser the startup scan uses (unit files, desktop entries, dpkg-query
 * owners, apt-cache policy, os-release and systemctl show), followed by full scans of
 * StartupFixture. The fixture is scanned once with every tool answered, once without apt-cache and
 * once with no tools at all. Results are located by label plus scope, or by label plus path
 * through findItem, because one label can appear in more than one place.
 */
#include <gtest/gtest.h>

#include "panels/StartupFixture.h"
#include "panels/startup/StartupItems.h"

namespace qb::startup {
namespace {

using test::FakeToolRunner;
using test::StartupFixture;

// Expected programs show the rules: "-" and "@" prefixes are dropped, an empty ExecStart= gives
// way to the next one, escapes such as \x2d are kept verbatim, and a file with no ExecStart (or
// empty text) still parses with an empty program. A key before any section header, or an unclosed
// header, fails to parse.
TEST(UnitFile, ProgramAndSyntaxTable) {
    struct Case {
        std::string text;
        std::optional<std::string> program;  // nothing: doesn't parse
    };
    const std::vector<Case> cases{
        {"[Unit]\nDescription=A\n[Service]\nExecStart=/usr/bin/a --flag\n", "/usr/bin/a --flag"},
        {"[Service]\nExecStart=-@/usr/bin/a a-name\n", "/usr/bin/a a-name"},
        {"; systemd comment\n# another\n[Service]\nExecStart=/usr/bin/a \\\n  --long \\\n  "
         "--args\n",
         "/usr/bin/a  --long  --args"},
        {"[Service]\nExecStart=\nExecStart=/usr/bin/second\n", "/usr/bin/second"},
        {"[Service]\nExecStart=/usr/bin/a\\x2dname\n", "/usr/bin/a\\x2dname"},
        {"[Timer]\nOnCalendar=daily\n", ""},
        {"", ""},
        {"ExecStart=/usr/bin/a\n", std::nullopt},  // a key outside any section
        {"[Service\nExecStart=/x\n", std::nullopt},
        {"just words\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseUnit(c.text);
        // ASSERT stops the loop on a mismatch, so *c.program is never dereferenced when it is
        // nullopt.
        ASSERT_EQ(parsed.has_value(), c.program.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->program, *c.program) << c.text;
        }
    }
}

// Both Hidden=true and X-GNOME-Autostart-enabled=false set hidden, localized keys with non-ASCII
// values are accepted, and the text parses only when it has a [Desktop Entry] group.
TEST(DesktopEntry, FieldsTable) {
    struct Case {
        std::string text;
        bool parses;
        std::string program;
        std::string tryExec;
        bool hidden;
    };
    const std::vector<Case> cases{
        {"[Desktop Entry]\nExec=tray --start\nTryExec=tray\n", true, "tray --start", "tray", false},
        {"[Desktop Entry]\nExec=a\nHidden=true\n", true, "a", "", true},
        {"[Desktop Entry]\nExec=a\nHidden=false\n", true, "a", "", false},
        {"[Desktop Entry]\nExec=a\nX-GNOME-Autostart-enabled=false\n", true, "a", "", true},
        {"[Desktop Entry]\nName[de]=Ä\nExec=a\n", true, "a", "", false},
        {"[Other]\nExec=a\n", false, "", "", false},
        {"Exec=a\n", false, "", "", false},
    };
    for (const auto& c : cases) {
        const auto parsed = parseDesktopEntry(c.text);
        ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->program, c.program) << c.text;
        EXPECT_EQ(parsed->tryExec, c.tryExec) << c.text;
        EXPECT_EQ(parsed->hidden, c.hidden) << c.text;
    }
}

// Each owner line maps its path to the first package named, with the architecture removed:
// "libc6:amd64, libc6-dev:amd64" gives libc6. Diversion lines, dpkg-query errors and other text
// produce no entry.
TEST(ToolOutputs, DpkgOwners) {
    const auto owners = parseDpkgOwners(
        "openssh-server: /lib/systemd/system/ssh.service\n"
        "libc6:amd64, libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "diversion by dash from: /bin/sh\n"
        "diversion by dash to: /bin/sh.distrib\n"
        "dpkg-query: no path found matching pattern /etc/x\n"
        "not an owner line\n");
    EXPECT_EQ(owners, (std::map<std::string, std::string>{
                          {"/lib/systemd/system/ssh.service", "openssh-server"},
                          {"/usr/lib/x86_64-linux-gnu/libc.so.6", "libc6"}}));
}

TEST(ToolOutputs, AptOriginsAndSources) {
    const auto origins = parseAptOrigins(
        "Package files:\n 100 /var/lib/dpkg/status\n     release a=now\n"
        " 500 http://deb.debian.org/debian bookworm/main amd64 Packages\n"
        "     release v=12,o=Debian,a=stable,n=bookworm,l=Debian,c=main,b=amd64\n"
        "     origin deb.debian.org\n"
        " 500 http://ppa.example/ubuntu jammy/main amd64 Packages\n"
        "     release o=LP-PPA-someone,a=jammy\n");
    EXPECT_EQ(origins,
              (std::map<std::string, std::string>{
                  {"500 http://deb.debian.org/debian bookworm/main amd64 Packages", "Debian"},
                  {"500 http://ppa.example/ubuntu jammy/main amd64 Packages", "LP-PPA-someone"}}));

    // Sources list each package's package-file lines in version-table order, dpkg status included,
    // whichever version is marked ***.
    const auto sources = parseAptPackageSources(
        "e2fsprogs:\n  Installed: 1.47.0-2\n  Candidate: 1.47.0-2+b2\n  Version table:\n"
        "     1.47.0-2+b2 500\n        500 http://deb.debian.org/debian bookworm/main amd64 "
        "Packages\n"
        " *** 1.47.0-2 100\n        100 /var/lib/dpkg/status\n"
        "local-tool:\n  Installed: 1.0\n  Candidate: 1.0\n  Version table:\n *** 1.0 100\n"
        "        100 /var/lib/dpkg/status\n");
    EXPECT_EQ(
        sources.at("e2fsprogs"),
        (std::vector<std::string>{"500 http://deb.debian.org/debian bookworm/main amd64 Packages",
                                  "100 /var/lib/dpkg/status"}));
    EXPECT_EQ(sources.at("local-tool"), (std::vector<std::string>{"100 /var/lib/dpkg/status"}));

    // ID and each space-separated word of the quoted ID_LIKE all become separate ids.
    EXPECT_EQ(parseOsReleaseIds("NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\n"),
              (std::set<std::string>{"linuxmint", "ubuntu", "debian"}));
}

// Keys within a block may come in any order; blocks are split on blank lines and keyed by Id.
TEST(ToolOutputs, SystemctlShowBlocks) {
    const auto states = parseSystemctlShow(
        "Id=a.service\nUnitFileState=enabled\nActiveState=active\n\n"
        "ActiveState=inactive\nId=getty@tty1.service\nUnitFileState=masked\n\n"
        "UnitFileState=static\n");  // a block without its Id says nothing
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states.at("a.service").activeState, "active");
    EXPECT_EQ(states.at("getty@tty1.service").unitFileState, "masked");
}

// One expected row of the scan table; allowed is compared with what allowedActions returns for the
// item.
struct Expected {
    std::string label;
    Scope scope;
    State state;
    std::string package;
    bool systemOwn;
    std::set<Action> allowed;
};

// The table shows the action rules: dead items offer only remove, disabled or unreadable ones
// offer nothing, system-owned packaged items offer nothing, and vendor-tray, packaged but not
// system-owned, offers only disable.
TEST(StartupScan, ClassifiesEveryKindOfEntry) {
    StartupFixture fixture;
    FakeToolRunner tools;
    fixture.recordTools(tools);
    const auto items = scanStartupItems(fixture.roots, tools);

    using A = Action;
    const std::vector<Expected> expected{
        {"broken.desktop", Scope::user, State::dead, "", false, {A::remove}},
        {"gnome-off.desktop", Scope::user, State::disabled, "", false, {}},
        {"gone.desktop", Scope::user, State::dead, "", false, {A::remove}},
        {"hidden.desktop", Scope::user, State::disabled, "", false, {}},
        {"notes-sync.desktop", Scope::user, State::live, "", false, {A::disable, A::remove}},
        {"xdg-user-dirs.desktop", Scope::user, State::disabled, "", false, {}},
        {"big.service", Scope::user, State::unreadable, "", false, {}},
        {"dangling.service", Scope::user, State::dead, "", false, {A::remove}},
        {"masked.service", Scope::user, State::disabled, "", false, {}},
        {"sync@work.service", Scope::user, State::live, "", false, {A::disable, A::remove}},
        {"vendor-tray.desktop", Scope::sysAgent, State::live, "vendor-tray", false, {A::disable}},
        {"xdg-user-dirs.desktop", Scope::sysAgent, State::disabled, "xdg-user-dirs", true, {}},
        {"backup-agent.service", Scope::sysDaemon, State::live, "", false, {A::disable, A::remove}},
        {"vendor-daemon.service", Scope::sysDaemon, State::disabled, "vendor-daemon", false, {}},
        {"old-agent.service", Scope::sysDaemon, State::dead, "", false, {A::remove}},
        {"ssh.service", Scope::sysDaemon, State::live, "openssh-server", true, {}},
    };
    // The exact count rules out extra items, such as readme.txt or a second entry for a wants
    // link.
    ASSERT_EQ(items.size(), expected.size());
    for (const auto& want : expected) {
        // Label alone is not unique: xdg-user-dirs.desktop exists both as a user entry and as a
        // sysAgent entry.
        const auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) {
            return item.label == want.label && item.scope == want.scope;
        });
        ASSERT_NE(found, items.end()) << want.label;
        EXPECT_EQ(found->state, want.state) << want.label;
        EXPECT_EQ(found->package, want.package) << want.label;
        EXPECT_EQ(found->systemOwn, want.systemOwn) << want.label;
        EXPECT_EQ(allowedActions(*found), want.allowed) << want.label;
    }

    const auto* dangling =
        findItem(items, "dangling.service", fixture.home(".config/systemd/user/dangling.service"));
    ASSERT_NE(dangling, nullptr);
    EXPECT_EQ(dangling->why, "points at /opt/removed/dangling.service — which no longer exists");
    const auto* gone =
        findItem(items, "gone.desktop", fixture.home(".config/autostart/gone.desktop"));
    EXPECT_EQ(gone->why, "its program /opt/removed/gone-app is missing");
    const auto* sync = findItem(items, "sync@work.service",
                                fixture.home(".config/systemd/user/sync@work.service"));
    // The backslash continuation leaves two spaces between the program and its arguments.
    EXPECT_EQ(sync->program, "/opt/sync/bin/sync  --profile work");
    // The enablement link is reported under its own path when it is the only entry.
    EXPECT_NE(findItem(items, "ssh.service",
                       fixture.etc("systemd/system/multi-user.target.wants/ssh.service")),
              nullptr);
}

// When apt-cache gives no origins, a packaged file stays system-owned, even vendor-tray, which the
// full run shows as not system-owned.
TEST(StartupScan, UnknownOriginsKeepPackagedFilesReadOnly) {
    StartupFixture fixture;
    FakeToolRunner tools;
    fixture.recordTools(tools, /*withApt=*/false);
    const auto items = scanStartupItems(fixture.roots, tools);
    const auto* tray =
        findItem(items, "vendor-tray.desktop", fixture.etc("xdg/autostart/vendor-tray.desktop"));
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->systemOwn);
}

// With no tool answers, no item gets a package or systemOwn, and vendor-daemon is judged live from
// its file alone. scannedFolders is expected in a fixed order of five folders, including
// etc/systemd/user, which the fixture never creates.
TEST(StartupScan, WithoutAnyToolTheFilesAloneDecide) {
    StartupFixture fixture;
    FakeToolRunner tools;  // dpkg, apt and systemctl all absent
    const auto items = scanStartupItems(fixture.roots, tools);
    EXPECT_EQ(items.size(), 16u);
    for (const auto& item : items)
        EXPECT_TRUE(item.package.empty() && !item.systemOwn) << item.label;
    const auto* vendor = findItem(items, "vendor-daemon.service",
                                  fixture.etc("systemd/system/vendor-daemon.service"));
    EXPECT_EQ(vendor->state, State::live);
    const std::vector<std::string> folders{
        fixture.home(".config/autostart"), fixture.home(".config/systemd/user"),
        fixture.etc("xdg/autostart"), fixture.etc("systemd/user"), fixture.etc("systemd/system")};
    std::vector<std::string> scanned;
    for (const auto& folder : scannedFolders(fixture.roots)) scanned.push_back(folder.path);
    EXPECT_EQ(scanned, folders);
}

}  // namespace
}  // namespace qb::startup
