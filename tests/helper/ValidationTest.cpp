/*
 * Tests how paths and arguments are judged before the helper acts on them. The fixture's layout
 * holds three root lists, then the accepted unit suffixes and the refusal text for any other file.
 * Table tests pass paths through validateLaunchdPlist and validateTrashTarget and compare either
 * the refusal string or "accepted" plus the canonical path. Further tests cover home roots that
 * are links, links swapped in between check and act, the label, team and domain rules, and the
 * order in which argument refusals come.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "QuenbrixHelper/Jobs.h"
#include "QuenbrixHelper/UserTrash.h"
#include "QuenbrixHelper/Validation.h"
#include "helper/HelperFixtures.h"
#include "support/TempDir.h"

namespace qb::helperd {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A small machine: "sys" plays the system folders, "home" the caller's home.
class ValidationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The caller must be able to reach her own home, as on any machine.
        fs::permissions(dir.path(), fs::perms(0755));
        home = dir.makeFolder("home");
        sys = dir.makeFolder("sys");
        dir.write("home/.config/systemd/user/vendor.service", "[Unit]");
        dir.write("home/.cache/com.vendor/data", "x");
        dir.makeFolder("home/.local/share");
        dir.write("home/Applications/Tool.AppImage", "x");
        test::giveToCaller(home);
        dir.write("sys/etc/systemd/system/vendor.service", "[Unit]");
        dir.makeFolder("sys/etc/systemd/user");
        // passwd.service has a unit suffix but lies outside every startup folder, so only the
        // folder check can refuse it.
        dir.write("sys/etc/passwd.service", "root:x:0:0");
        dir.write("sys/opt/vendorapp/bin/tool", "x");
        // A folder whose name marks it as a Quenbrix build. It gets its own refusal instead of
        // being accepted as an ordinary install.
        dir.makeFolder("sys/opt/QuenbrixBeta");
        // A second home that is never given to the caller.
        dir.write("other/.config/systemd/user/x.service", "[Unit]");
        // Startup folders come first: home-relative ones are marked true, absolute ones false.
        // Next are install roots, where the tables show only a direct child may go, then home
        // library roots, where deeper items may go too. Last come the unit suffixes and the
        // refusal for other files.
        layout = HelperLayout{{{".config/systemd/user", true},
                               {sys + "/etc/systemd/user", false},
                               {sys + "/etc/systemd/system", false}},
                              {{sys + "/opt", false}, {"Applications", true}},
                              {{".cache", true}, {".config", true}, {".local/share", true}},
                              {".service", ".timer"},
                              "that isn't a systemd unit file"};
    }

    std::string verdict(const Validated& result) {
        // Flattens a Validated result into one comparable string: the refusal text, or "accepted "
        // followed by the Target's path.
        if (const auto* refusal = std::get_if<std::string>(&result)) return *refusal;
        return "accepted " + std::get<Target>(result).path;
    }
    std::string plist(const std::string& path, const std::string& whose = {}) {
        // An empty whose means the fixture's home; otherwise whose serves as the caller's home.
        return verdict(
            validateLaunchdPlist(path, test::testCaller(whose.empty() ? home : whose), layout));
    }
    std::string trash(const std::string& path, const std::string& whose = {}) {
        return verdict(
            validateTrashTarget(path, test::testCaller(whose.empty() ? home : whose), layout));
    }

    TempDir dir;
    std::string home;
    std::string sys;
    HelperLayout layout;
};

constexpr const char* kNotManaged = "that path isn't a startup folder we manage";
constexpr const char* kOutside = "that path is outside what this helper may remove";

TEST_F(ValidationTest, StartupItemPathsTable) {
    struct Case {
        std::string path;
        std::string expected;  // refusal, or "accepted " + canonical path
    };
    const std::string userUnits = home + "/.config/systemd/user/";
    const std::string systemUnits = sys + "/etc/systemd/system/";
    // "../../passwd.service" resolves to sys/etc/passwd.service, outside the unit folders, so it
    // is not managed. Plain ".." lands on sys/etc/systemd, which has no unit suffix and gets the
    // unit-file refusal. The embedded NUL (length 11, so it is kept) and the 5000-character path
    // are refused as unmanaged.
    const std::vector<Case> cases{
        {userUnits + "vendor.service", "accepted " + userUnits + "vendor.service"},
        {systemUnits + "vendor.service", "accepted " + systemUnits + "vendor.service"},
        {systemUnits + "vendor.plist", "that isn't a systemd unit file"},
        {systemUnits + "../../passwd.service", kNotManaged},
        {systemUnits + "..", "that isn't a systemd unit file"},
        {sys + "/etc/passwd.service", kNotManaged},
        {dir / "other/.config/systemd/user/x.service", kNotManaged},
        {userUnits + "gone.service", "that file is no longer there"},
        {"vendor.service", kNotManaged},
        {userUnits + std::string("a\0b.service", 11), kNotManaged},
        {"/" + std::string(5000, 'a') + ".service", kNotManaged},
    };
    for (const auto& c : cases) EXPECT_EQ(plist(c.path), c.expected) << c.path;
    // Without a caller identity, the answer is kUnidentified even for a path that would otherwise
    // pass.
    EXPECT_EQ(verdict(validateLaunchdPlist(userUnits + "vendor.service", std::nullopt, layout)),
              kUnidentified);
}

TEST_F(ValidationTest, TrashTargetsTable) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // A trailing slash is dropped from the accepted path. The roots themselves, anything below a
    // direct child of /opt, and .cache/../.ssh, which resolves out of the library root, are all
    // outside.
    const std::vector<Case> cases{
        {home + "/.cache/com.vendor", "accepted " + home + "/.cache/com.vendor"},
        {home + "/.cache/com.vendor/", "accepted " + home + "/.cache/com.vendor"},
        {sys + "/opt/vendorapp", "accepted " + sys + "/opt/vendorapp"},
        {home + "/Applications/Tool.AppImage", "accepted " + home + "/Applications/Tool.AppImage"},
        {home + "/.cache", kOutside},
        {sys + "/opt", kOutside},
        {sys + "/opt/vendorapp/bin", kOutside},
        {sys + "/etc/passwd.service", kOutside},
        {sys + "/opt/QuenbrixBeta", "Quenbrix can't uninstall itself or another Quenbrix build"},
        {home + "/.cache/gone", "that item is no longer there"},
        {home + "/.cache/../.ssh", kOutside},
    };
    for (const auto& c : cases) EXPECT_EQ(trash(c.path), c.expected) << c.path;
}

// The production layout, on a folder shaped like a real machine: "/" is `sys`, "~" the home.
TEST_F(ValidationTest, ProductionLayoutOnRealLinuxPathsTable) {
    dir.write("sys/etc/xdg/autostart/tray.desktop", "[Desktop Entry]");
    dir.write("sys/etc/systemd/system/multi-user.target.wants/vendor.service", "[Unit]");
    dir.write("sys/etc/systemd/user/agent.socket", "[Socket]");
    dir.write("sys/usr/lib/systemd/system/ssh.service", "[Unit]");
    dir.write("sys/lib/systemd/system/cron.service", "[Unit]");
    dir.write("sys/etc/passwd", "root:x:0:0");
    dir.write("sys/usr/bin/env", "x");
    dir.write("sys/var/lib/dpkg/status", "x");
    dir.write("home/.config/systemd/user/sync.timer", "[Timer]");
    dir.write("home/.local/share/Vendor/cache.db", "x");
    dir.write("home/.ssh/id_ed25519", "x");
    dir.write("home/Documents/report.odt", "x");
    test::giveToCaller(home);
    // From here on, the layout is the production one rather than the fixture's.
    layout = rootedAt(linuxLayout(), sys);

    enum class Job { startup, trash };
    struct Case {
        Job job;
        std::string path;      // "~/…" in the home, "/…" on the machine
        std::string expected;  // "accepted", or the refusal
    };
    const std::string unitRefusal = "that isn't a systemd unit or autostart file";
    // Unit folders also accept .socket and .desktop files. Units inside a .wants folder or under
    // usr/lib and lib aren't managed, and the .d folder fails the unit check. For trash, the
    // production library roots take anything deeper under ~/.cache, ~/.local/share and ~/.config,
    // while ~/.ssh, ~/Documents and system files stay outside.
    const std::vector<Case> cases{
        {Job::startup, "/etc/systemd/system/vendor.service", "accepted"},
        {Job::startup, "/etc/systemd/user/agent.socket", "accepted"},
        {Job::startup, "/etc/xdg/autostart/tray.desktop", "accepted"},
        {Job::startup, "~/.config/systemd/user/vendor.service", "accepted"},
        {Job::startup, "~/.config/systemd/user/sync.timer", "accepted"},
        {Job::startup, "/etc/systemd/system/multi-user.target.wants/vendor.service", kNotManaged},
        {Job::startup, "/usr/lib/systemd/system/ssh.service", kNotManaged},
        {Job::startup, "/lib/systemd/system/cron.service", kNotManaged},
        {Job::startup, "/etc/passwd", unitRefusal},
        {Job::startup, "/etc/systemd/system/vendor.service.d", unitRefusal},
        {Job::trash, "/opt/vendorapp", "accepted"},
        {Job::trash, "~/Applications/Tool.AppImage", "accepted"},
        {Job::trash, "~/.cache/com.vendor", "accepted"},
        {Job::trash, "~/.cache/com.vendor/data", "accepted"},
        {Job::trash, "~/.local/share/Vendor/cache.db", "accepted"},
        {Job::trash, "~/.config/systemd/user/sync.timer", "accepted"},
        {Job::trash, "/opt", kOutside},
        {Job::trash, "/opt/vendorapp/bin/tool", kOutside},
        {Job::trash, "/etc/passwd", kOutside},
        {Job::trash, "/usr/bin/env", kOutside},
        {Job::trash, "/var/lib/dpkg/status", kOutside},
        {Job::trash, "/etc/systemd/system/vendor.service", kOutside},
        {Job::trash, "~/.cache", kOutside},
        {Job::trash, "~/.local/share", kOutside},
        {Job::trash, "~/.ssh/id_ed25519", kOutside},
        {Job::trash, "~/Documents/report.odt", kOutside},
        {Job::trash, "/opt/QuenbrixBeta",
         "Quenbrix can't uninstall itself or another Quenbrix build"},
    };
    for (const auto& c : cases) {
        // substr(1) keeps the slash after "~", giving home + "/…"; other paths are appended to sys
        // as they stand.
        const std::string path = c.path.starts_with("~/") ? home + c.path.substr(1) : sys + c.path;
        const std::string seen = c.job == Job::startup ? plist(path) : trash(path);
        // Only the first word of an acceptance is compared, since the table holds no canonical
        // paths.
        EXPECT_EQ(seen.starts_with("accepted ") ? "accepted" : seen, c.expected) << c.path;
    }
}

TEST_F(ValidationTest, SystemRootsAreMarkedSystemWide) {
    // Targets under the absolute /opt root are flagged systemWide; those under the home's .cache
    // are not.
    auto user = validateTrashTarget(home + "/.cache/com.vendor", test::testCaller(home), layout);
    auto system = validateTrashTarget(sys + "/opt/vendorapp", test::testCaller(home), layout);
    EXPECT_FALSE(std::get<Target>(user).systemWide);
    EXPECT_TRUE(std::get<Target>(system).systemWide);
}

TEST_F(ValidationTest, LinkedHomeRootsAreDroppedNeverWidened) {
    // ~/.config pointing into a protected folder, and ~/.cache pointing at "/":
    // neither may turn into a root, let alone one that matches everything.
    const auto linked = dir.makeFolder("linked");
    dir.symlink("linked/.config", sys + "/etc");
    dir.symlink("linked/.cache", "/");
    test::giveToCaller(linked);
    // The linked ~/.config and ~/.cache must be dropped, not followed, and linked has no
    // .local/share, so no library root is left at all.
    const auto roots = canonicalRoots(layout.libraryRoots, test::testCaller(linked));
    EXPECT_TRUE(roots.empty());
    EXPECT_EQ(trash(linked + "/.config/passwd.service", linked), kOutside);
    EXPECT_EQ(trash(sys + "/etc/passwd.service", linked), kOutside);
    // With no home roots, the install root still applies, and a file two levels below /opt stays
    // outside.
    EXPECT_EQ(trash(sys + "/opt/vendorapp/bin/tool", linked), kOutside);
}

TEST_F(ValidationTest, LinkInsideTheLibraryDoesNotLeadOut) {
    // ~/.cache/evil links to sys/etc, so a path through it resolves outside the library root and
    // is refused.
    dir.symlink("home/.cache/evil", sys + "/etc");
    test::giveToCaller(home);
    EXPECT_EQ(trash(home + "/.cache/evil/passwd.service"), kOutside);
    // The link itself may go: it is the caller's own item.
    EXPECT_EQ(trash(home + "/.cache/evil"), "accepted " + home + "/.cache/evil");
}

TEST_F(ValidationTest, FoldersBelowAHomeRootMustBeTheCallers) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "needs root to give a folder to someone else";
    dir.write("home/.cache/rootowned/item", "x");
    ::lchown((home + "/.cache/rootowned").c_str(), 0, 0);
    // An item below a folder owned by someone else is outside, while that folder itself is refused
    // as not the caller's.
    EXPECT_EQ(trash(home + "/.cache/rootowned/item"), kOutside);
    EXPECT_EQ(trash(home + "/.cache/rootowned"), kNotYours);
    // A home that is not the caller's has no home roots at all.
    EXPECT_EQ(plist(dir / "other/.config/systemd/user/x.service", dir / "other"), kNotManaged);
}

TEST_F(ValidationTest, ActsOnTheCheckedFolderEvenAfterALinkIsSwappedIn) {
    auto validated = validateLaunchdPlist(home + "/.config/systemd/user/vendor.service",
                                          test::testCaller(home), layout);
    ASSERT_TRUE(std::holds_alternative<Target>(validated));
    // Between check and act the caller replaces its unit folder with a link
    // to the system's units, which hold a file of the same name.
    fs::rename(home + "/.config/systemd/user", home + "/.config/systemd/moved");
    fs::create_directory_symlink(sys + "/etc/systemd/system", home + "/.config/systemd/user");

    // The delete must act on the folder opened at validation, not on the path resolved again. The
    // moved folder's file goes, and the system unit of the same name stays.
    EXPECT_TRUE(deleteValidated(std::get<Target>(validated)).ok);
    EXPECT_TRUE(fs::exists(sys + "/etc/systemd/system/vendor.service"));
    EXPECT_FALSE(fs::exists(home + "/.config/systemd/moved/vendor.service"));
}

TEST_F(ValidationTest, TrashMoveUsesTheCheckedFolderEvenAfterASwap) {
    auto validated =
        validateTrashTarget(home + "/.cache/com.vendor", test::testCaller(home), layout);
    ASSERT_TRUE(std::holds_alternative<Target>(validated));
    // A same-named item at the link's destination means that a move which resolved the path again
    // would take the wrong item.
    dir.makeFolder("sys/opt/com.vendor");
    fs::rename(home + "/.cache", home + "/.cache-moved");
    fs::create_directory_symlink(sys + "/opt", home + "/.cache");

    // The deletion time 0 only stamps the record here.
    const auto moved = moveToUserTrash(std::get<Target>(validated), test::testCaller(home), 0);
    EXPECT_TRUE(moved.ok) << moved.message;
    EXPECT_TRUE(fs::exists(sys + "/opt/com.vendor"));
    EXPECT_FALSE(fs::exists(home + "/.cache-moved/com.vendor"));
}

TEST(LabelRule, Table) {
    // The cases show a limit of 255 characters and a required dot. A leading dot or dash is
    // refused, and so is the com.apple prefix. Shell metacharacters, space, newline, slash, an
    // embedded NUL and a non-ASCII letter are each refused.
    const std::vector<std::pair<std::string, bool>> cases{
        {"com.vendor.agent", true},
        {"a.", true},
        {"vendor-agent_2.service", true},
        {std::string(250, 'a') + ".abcd", true},  // 255 characters
        {std::string(251, 'a') + ".abcd", false},
        {"com.apple.something", false},
        {"agent", false},
        {"a", false},
        {".a.b", false},
        {"-a.b", false},
        {"com.x; rm -rf /", false},
        {"com.x\"y", false},
        {"com.x'y", false},
        {"com.x$(id)", false},
        {"com.x`id`", false},
        {"com.x|y", false},
        {"com.x&y", false},
        {"com.x y", false},
        {"com.x\ny", false},
        {"com.x/y", false},
        {std::string("com.x\0y", 7), false},
        {"com.vendör.agent", false},
    };
    for (const auto& [label, accepted] : cases)
        EXPECT_EQ(isAcceptableLabel(label), accepted) << label;
}

TEST(TeamRule, Table) {
    // Exactly ten uppercase letters or digits pass. Lowercase, nine or eleven characters, a
    // trailing newline or NUL, a space or an empty string all fail.
    const std::vector<std::pair<std::string, bool>> cases{
        {"ABCDE12345", true},   {"abcde12345", false},
        {"ABCDE1234", false},   {"ABCDE123456", false},
        {"ABCDE1234\n", false}, {std::string("ABCDE12345\0", 11), false},
        {"ABCDE 2345", false},  {"", false},
    };
    for (const auto& [team, accepted] : cases) EXPECT_EQ(isAcceptableTeam(team), accepted) << team;
}

TEST(DomainRule, OnlySystemOrTheCallersOwnSession) {
    // uid 501, gid 20, name, home and group list; only the uid matters to the domain rule below.
    const CallerIdentity caller{501, 20, "someone", "/home/someone", {20}};
    EXPECT_TRUE(isAcceptableDomain("system", caller));
    EXPECT_TRUE(isAcceptableDomain("gui/501", caller));
    // Only "system" or "gui/" with the caller's own uid pass. Another uid, root's, a trailing
    // space, the user/ form, an empty uid or a capitalised "System" all fail.
    for (const char* domain : {"gui/502", "gui/0", "gui/501 ", "user/501", "gui/", "", "System"}) {
        EXPECT_FALSE(isAcceptableDomain(domain, caller)) << domain;
    }
}

TEST(ArgumentRefusals, ComeInTheirOrder) {
    // refuseBootout checks identity first, then the label, then the domain. It returns nullopt
    // only when all pass, so each case breaks just the earliest check still reached.
    const CallerIdentity caller{501, 20, "someone", "/home/someone", {20}};
    EXPECT_EQ(refuseBootout(std::nullopt, "x", "y"), kUnidentified);
    EXPECT_EQ(refuseBootout(caller, "com.x;id", "gui/502"), "that isn't a unit name we'll act on");
    EXPECT_EQ(refuseBootout(caller, "com.x", "gui/502"),
              "that isn't a systemd instance we'll act on");
    EXPECT_EQ(refuseBootout(caller, "com.x", "gui/501"), std::nullopt);
    // refuseExtension checks the team before the second argument, which is refused for the
    // com.apple prefix.
    EXPECT_EQ(refuseExtension("abc", "com.apple.x"), "that isn't a valid team identifier");
    EXPECT_EQ(refuseExtension("ABCDE12345", "com.apple.x"), "that isn't an extension we'll remove");
    EXPECT_EQ(refuseExtension("ABCDE12345", "com.vendor.ext"), std::nullopt);
}

}  // namespace
}  // namespace qb::helperd
