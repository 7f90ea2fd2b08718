/*
 * Checks the security-posture panel in three layers. Pure judge functions turn recorded tool
 * outcomes (findmnt/lsblk, firewall facts, mokutil, aa-enabled/getenforce, apt-config, gsettings)
 * into a SecurityLine with a name, a state and a sentence. securityPanel then renders a list of
 * such lines into the panel JSON with rows, badges, a sub line, a hint and notes. Finally a
 * fixture builds a machine under a temporary root, registers the actions on a fresh PageBridge and
 * drives them with page messages. There, registerOn must run before panel() or any send, because
 * it is what creates the bridge.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "panels/security/SecurityActions.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using nlohmann::json;
using test::TempDir;
using test::World;

// Short aliases so the case tables below stay one row per case.
constexpr auto On = Protection::on;
constexpr auto Off = Protection::off;
constexpr auto Unknown = Protection::unknown;

// Builds a finished tool run from an exit status, stdout and stderr, with stderr empty unless
// given.
ToolOutcome out(int status, std::string text, std::string err = "") {
    return ToolResult{status, std::move(text), std::move(err)};
}
// Stands for a tool that was never run. The judges turn it into "Couldn't read status", and some
// of them add which tool isn't installed.
const ToolOutcome kMissing = toolNotRun();

// Streams the line's sentence on a state mismatch, so a failing table row names itself.
void expectLine(const SecurityLine& line, Protection state, const std::string& value) {
    EXPECT_EQ(line.state, state) << line.value;
    EXPECT_EQ(line.value, value);
}

// judgeDiskEncryption gets one entry per mount point. Each entry holds findmnt's source and then
// lsblk's list of device types beneath that source.
TEST(SecurityJudge, DiskEncryption) {
    // findmnt --mountpoint exits 1 for a folder that is not a mount point of its own.
    const auto notMounted = out(1, "");
    // root and home are findmnt answers, and rootTypes and homeTypes are the matching lsblk
    // answers.
    struct Case {
        ToolOutcome root, rootTypes, home, homeTypes;
        Protection state;
        std::string value;
    };
    // Encrypted means a line of exactly "crypt" anywhere in the lsblk chain, even behind tree
    // glyphs. A /home that isn't its own mount is left out of the sentence. A source with no lsblk
    // answer, or a failed lsblk, gives unknown rather than off.
    const std::vector<Case> cases{
        {out(0, "/dev/mapper/root\n"), out(0, "crypt\npart\ndisk\n"), notMounted, kMissing, On,
         "/ is on an encrypted LUKS volume"},
        // LVM inside LUKS, drawn as lsblk's tree.
        {out(0, "/dev/mapper/vg-root\n"), out(0, "lvm\n└─crypt\n  └─part\n    └─disk\n"),
         notMounted, kMissing, On, "/ is on an encrypted LUKS volume"},
        {out(0, "/dev/mapper/root\n"), out(0, "crypt\npart\ndisk\n"), out(0, "/dev/mapper/home\n"),
         out(0, "crypt\npart\ndisk\n"), On, "/ and /home are on encrypted LUKS volumes"},
        {out(0, "/dev/sda2\n"), out(0, "part\ndisk\n"), notMounted, kMissing, Off,
         "/ is on /dev/sda2, which isn't encrypted"},
        {out(0, "/dev/mapper/root\n"), out(0, "crypt\npart\ndisk\n"), out(0, "/dev/sdb1\n"),
         out(0, "part\ndisk\n"), Off, "/home is on /dev/sdb1, which isn't encrypted"},
        // Whole lines only: a type that merely contains the word is not one.
        {out(0, "/dev/md0\n"), out(0, "raid1\nnot-crypt\n"), notMounted, kMissing, Off,
         "/ is on /dev/md0, which isn't encrypted"},
        {out(0, "rpool/ROOT/debian\n"), kMissing, notMounted, kMissing, Unknown,
         "Couldn't tell whether / (rpool/ROOT/debian) is encrypted"},
        {out(0, "/dev/vda\n"), out(32, "", "lsblk: /dev/vda: not a block device"), notMounted,
         kMissing, Unknown, "Couldn't tell whether / (/dev/vda) is encrypted"},
        {kMissing, kMissing, kMissing, kMissing, Unknown, "Couldn't read status"},
    };
    // The entries always go in the order "/" then "/home", which is the order the combined
    // sentence names them.
    for (const auto& c : cases) {
        const auto line =
            judgeDiskEncryption({{"/", c.root, c.rootTypes}, {"/home", c.home, c.homeTypes}});
        // The row name stays fixed whatever the outcome.
        EXPECT_EQ(line.name, "Disk encryption (LUKS)");
        expectLine(line, c.state, c.value);
    }
}

// judgeFirewall reads a FirewallFacts that holds firewalld's answer, ufw's config text and service
// state, and an nftables flag.
TEST(SecurityJudge, Firewall) {
    // Builds facts where only ufw is known: its config text and the `systemctl is-active` result.
    const auto ufw = [](const char* conf, ToolOutcome active) {
        FirewallFacts facts;
        facts.ufwConf = conf;
        facts.ufwActive = std::move(active);
        return facts;
    };
    // firewall-cmd's exit 252 with "not running" means stopped, while exit 1 with an authorization
    // error means the state couldn't be read.
    FirewallFacts firewalldRunning;
    firewalldRunning.firewalld = out(0, "running\n");
    FirewallFacts firewalldStopped;
    firewalldStopped.firewalld = out(252, "not running\n");
    FirewallFacts firewalldDenied;
    firewalldDenied.firewalld = out(1, "", "Authorization failed.");
    // nftables is present only as a flag, with no rules, since the rules need root.
    FirewallFacts nftOnly;
    nftOnly.nftables = true;

    // Comment lines come before ENABLED=yes to show that they are skipped.
    const std::string ufwConf = "# /etc/ufw/ufw.conf\n#\nENABLED=yes\nLOGLEVEL=low\n";
    struct Case {
        FirewallFacts facts;
        Protection state;
        std::string value;
        std::string settings;
    };
    // Only rows whose tool is known carry a settings target. Unknown firewalld and nftables rows
    // get none. No firewall at all counts as off, not unknown.
    const std::vector<Case> cases{
        {firewalldRunning, On, "firewalld is running", "firewalld"},
        {firewalldStopped, Off, "firewalld is installed but not running", "firewalld"},
        {firewalldDenied, Unknown, "Couldn't read firewalld's state", ""},
        {ufw(ufwConf.c_str(), out(0, "active\n")), On, "ufw is turned on and active", "ufw"},
        // "inactive" contains "active": only the whole line counts.
        {ufw(ufwConf.c_str(), out(3, "inactive\n")), Off,
         "ufw is turned on, but its service isn't active", "ufw"},
        {ufw("#ENABLED=yes\nENABLED=no\n", out(0, "active\n")), Off,
         "ufw is installed but turned off", "ufw"},
        {nftOnly, Unknown, "nftables is installed — its rules can only be read as root", ""},
        {FirewallFacts{}, Off, "No firewall is installed (firewalld, ufw or nftables)", ""},
    };
    // The stored settings target must match for each case, checked alongside the state and
    // sentence.
    for (const auto& c : cases) {
        const auto line = judgeFirewall(c.facts);
        expectLine(line, c.state, c.value);
        EXPECT_EQ(line.settings, c.settings) << c.value;
    }
}

// judgeSecureBoot echoes mokutil's first line when it is exactly "SecureBoot enabled" or
// "SecureBoot disabled". Extra lines such as Setup Mode don't change the result. Exit 255 with EFI
// unsupported is judged off, because the machine isn't booting via UEFI. Any other text or failure
// gives unknown.
TEST(SecurityJudge, SecureBoot) {
    const std::vector<std::tuple<ToolOutcome, Protection, std::string>> cases{
        {out(0, "SecureBoot enabled\n"), On, "SecureBoot enabled"},
        {out(0, "SecureBoot disabled\n"), Off, "SecureBoot disabled"},
        {out(0, "SecureBoot disabled\nPlatform is in Setup Mode\n"), Off, "SecureBoot disabled"},
        {out(255, "", "EFI variables are not supported on this system\n"), Off,
         "This machine doesn't start through UEFI Secure Boot"},
        {out(0, "SecureBoot enabled?\n"), Unknown, "Couldn't read status"},
        {out(1, "", "Failed to read SecureBoot\n"), Unknown, "Couldn't read status"},
        {kMissing, Unknown, "Couldn't read status — mokutil isn't installed"},
    };
    for (const auto& [result, state, value] : cases)
        expectLine(judgeSecureBoot(result), state, value);
}

// aa-enabled -q is judged by exit code: 0 on, 1 off, 2 not in the kernel, 4 needs root. An
// Enforcing answer from getenforce wins even when AppArmor answers 2. An unrecognised getenforce
// line gives unknown.
TEST(SecurityJudge, AppArmorOrSELinux) {
    const std::vector<std::tuple<ToolOutcome, ToolOutcome, Protection, std::string>> cases{
        {out(0, ""), kMissing, On, "AppArmor is enabled"},
        {out(1, ""), kMissing, Off, "AppArmor is disabled"},
        {out(2, ""), kMissing, Off, "AppArmor isn't available in this kernel"},
        {out(4, ""), kMissing, Unknown, "AppArmor's state can only be read as root"},
        {kMissing, out(0, "Enforcing\n"), On, "SELinux is enforcing"},
        {out(2, ""), out(0, "Enforcing\n"), On, "SELinux is enforcing"},
        {kMissing, out(0, "Permissive\n"), Off, "SELinux is only permissive"},
        {kMissing, out(0, "Disabled\n"), Off, "SELinux is disabled"},
        {kMissing, out(0, "Enforcing soon\n"), Unknown, "Couldn't read status"},
        {kMissing, kMissing, Unknown,
         "Couldn't read status — neither aa-enabled nor getenforce is installed"},
    };
    for (const auto& [aa, selinux, state, value] : cases) {
        expectLine(judgeMandatoryAccess(aa, selinux), state, value);
    }
}

// The bool says whether unattended-upgrades is installed, and false wins even when apt-config
// reports UU='1'. A numeric period of 1 adds "every day", a non-numeric value drops the period,
// and '0' or no output means switched off. Exit 100 gives unknown.
TEST(SecurityJudge, UpdatesAndScreenLock) {
    expectLine(judgeSecurityUpdates(out(0, "UU='1'\n"), true), On,
               "unattended-upgrades installs security updates every day");
    expectLine(judgeSecurityUpdates(out(0, "UU='always'\n"), true), On,
               "unattended-upgrades installs security updates");
    expectLine(judgeSecurityUpdates(out(0, "UU='0'\n"), true), Off,
               "unattended-upgrades is installed but switched off");
    expectLine(judgeSecurityUpdates(out(0, ""), true), Off,
               "unattended-upgrades is installed but switched off");
    expectLine(judgeSecurityUpdates(out(0, "UU='1'\n"), false), Off,
               "unattended-upgrades isn't installed");
    expectLine(judgeSecurityUpdates(out(100, ""), true), Unknown, "Couldn't read status");

    // gsettings' lock-enabled value decides the row. A missing schema (exit 1) gives unknown.
    expectLine(judgeScreenLock(out(0, "true\n")), On, "The screen locks when the session is idle");
    expectLine(judgeScreenLock(out(0, "false\n")), Off, "The screen doesn't lock by itself");
    expectLine(judgeScreenLock(out(1, "", "No such schema “org.gnome.desktop.screensaver”\n")),
               Unknown, "Couldn't read status");
}

// Builds a row whose sentence is its name plus " value", so the rendered detail can be matched.
// The settings target defaults to empty.
SecurityLine make(const char* name, Protection state, const char* settings = "") {
    return {name, std::string(name) + " value", state, settings};
}

// The four base rows all on. Later tests copy it and change single states.
const std::vector<SecurityLine> kFourOn{make("Disk encryption (LUKS)", On), make("Firewall", On),
                                        make("Secure Boot", On), make("AppArmor / SELinux", On)};

// Off rows become a "warn" badge, unknown rows "muted" and on rows "ok". The Firewall row shows
// that an unknown state gets no Open Settings button even when it has a settings target. The
// Secure Boot row shows that an off row without a target gets none either.
TEST(SecurityPanel, RowsAndBadges) {
    const std::vector<SecurityLine> lines{make("Disk encryption (LUKS)", Off, "disks"),
                                          make("Firewall", Unknown, "firewalld"),
                                          make("Secure Boot", Off), make("AppArmor / SELinux", On)};
    const auto panel = securityPanel(lines);
    const json expectedItems{{{"name", "Disk encryption (LUKS)"},
                              {"detail", "Disk encryption (LUKS) value"},
                              {"badge", {{"text", "off"}, {"kind", "warn"}}},
                              {"acts", {{{"label", "Open Settings"}, {"settings", "disks"}}}}},
                             {{"name", "Firewall"},
                              {"detail", "Firewall value"},
                              {"badge", {{"text", "unknown"}, {"kind", "muted"}}}},
                             {{"name", "Secure Boot"},
                              {"detail", "Secure Boot value"},
                              {"badge", {{"text", "off"}, {"kind", "warn"}}}},
                             {{"name", "AppArmor / SELinux"},
                              {"detail", "AppArmor / SELinux value"},
                              {"badge", {{"text", "on"}, {"kind", "ok"}}}}};
    EXPECT_EQ(panel["sections"][0]["items"], expectedItems);
    EXPECT_EQ(panel["title"], "Security posture");
    EXPECT_EQ(panel["icon"], "shield");
    EXPECT_EQ(panel["sections"][0]["title"], "System protections");
    // With four rows the notes are exactly these three lines.
    EXPECT_EQ(panel["meta"],
              json({"Read-only — this panel never changes a security setting.",
                    "Checked: lsblk, firewall-cmd/ufw, mokutil, aa-enabled/getenforce.",
                    "Secure Boot is changed in the firmware setup and AppArmor/SELinux from boot "
                    "options — there's no switch for them in Settings."}));
}

// The sub line and hint are chosen from the mix of states. The count is the number of rows. The
// notes grow by one once the optional rows push the row count past four.
TEST(SecurityPanel, SubAndHintFollowTheRows) {
    const auto unknownNote = std::string(
        "Anything marked “unknown” couldn't be read — it needs administrator rights "
        "or a tool that isn't installed — and isn't counted as off.");
    const auto offHint = std::string(
        "Anything marked “off” is a setting you change in your system's settings, not from here. "
        "Where Open Settings shows, it goes straight to the right tool.");
    // Only one row is made unknown here, to prove that unread doesn't count as off.
    auto withUnknown = kFourOn;
    withUnknown[1].state = Unknown;
    auto withOff = withUnknown;
    withOff[2].state = Off;
    // The two optional rows, all on, turn "four" into "six" in the sub line and extend the listed
    // protections in the hint.
    auto six = kFourOn;
    six.push_back(make("Automatic security updates", On));
    six.push_back(make("Screen lock", On));

    struct Case {
        std::vector<SecurityLine> lines;
        std::string sub, hint;
    };
    const std::vector<Case> cases{
        {kFourOn, "All four protections are on",
         "Disk encryption, the firewall, Secure Boot and AppArmor/SELinux are all on — this is "
         "the recommended state."},
        // Unread is not off: no "Something is turned off" for it.
        {withUnknown, "Some protections couldn't be read", unknownNote},
        {withOff, "Something is turned off", offHint + " " + unknownNote},
        {six, "All six protections are on",
         "Disk encryption, the firewall, Secure Boot, AppArmor/SELinux, automatic security "
         "updates and the screen lock are all on — this is the recommended state."},
    };
    for (const auto& c : cases) {
        const auto panel = securityPanel(c.lines);
        EXPECT_EQ(panel["sub"], c.sub);
        EXPECT_EQ(panel["sections"][0]["hint"], c.hint);
        EXPECT_EQ(panel["sections"][0]["count"], c.lines.size());
        // A fourth note is expected only when there are more than four rows.
        EXPECT_EQ(panel["meta"].size(), c.lines.size() > 4 ? 4u : 3u);
    }
}

// A machine below a temporary root: files and programs written by hand,
// tools answered from recordings.
class SecurityTest : public ::testing::Test {
  protected:
    // The machine: "/" sits on an unencrypted NVMe partition, "/home" is not its own mount, and
    // ufw is configured off with its service inactive. Secure Boot answers enabled and aa-enabled
    // exits 0. gufw is made executable so that the ufw row can link to it. Nothing for firewalld,
    // apt-config or gsettings is recorded here.
    SecurityTest() : world(home.path()) {
        auto& tools = world.tools;
        tools.record(paths.findmnt, {"-n", "-o", "SOURCE", "--nofsroot", "--mountpoint", "/"},
                     {0, "/dev/nvme0n1p2\n", ""});
        tools.record(paths.findmnt, {"-n", "-o", "SOURCE", "--nofsroot", "--mountpoint", "/home"},
                     {1, "", ""});
        tools.record(paths.lsblk, {"-s", "-l", "-n", "-o", "TYPE", "/dev/nvme0n1p2"},
                     {0, "part\ndisk\n", ""});
        tools.record(paths.systemctl, {"is-active", "ufw"}, {3, "inactive\n", ""});
        tools.record(paths.mokutil, {"--sb-state"}, {0, "SecureBoot enabled\n", ""});
        tools.record(paths.aaEnabled, {"-q"}, {0, "", ""});
        root.write("etc/ufw/ufw.conf", "ENABLED=no\n");
        program("usr/bin/gufw");
    }
    // Writes a tiny shell script under the root and marks it 0755, so the actions find an
    // executable at that relative path.
    void program(const std::string& relative) {
        ::chmod(root.write(relative, "#!/bin/sh\n").c_str(), 0755);
    }
    // Makes a fresh bridge and registers the security actions against the given root prefix and
    // tool paths. It must run before panel() or send.
    void registerOn(const std::string& where) {
        world.bridge = PageBridge::create(world.services, world.page);
        registerSecurityActions(*world.bridge, where, paths);
    }
    // Each run appends a new securityResult payload, so back() is the newest panel.
    json panel() {
        world.send({{"cmd", "maint"}, {"job", "securityposture"}});
        return world.page.payloads("securityResult").back();
    }

    // Absolute tool paths in SecurityTools' field order. The recordings above are keyed by these
    // same strings.
    const SecurityTools paths{
        "/usr/bin/findmnt",     "/usr/bin/lsblk",      "/usr/bin/firewall-cmd",
        "/usr/bin/systemctl",   "/usr/bin/mokutil",    "/usr/sbin/aa-enabled",
        "/usr/sbin/getenforce", "/usr/bin/apt-config", "/usr/bin/gsettings"};
    // home is declared before world because world's initializer reads home.path(). Members are
    // built in declaration order.
    TempDir home;
    TempDir root;
    World world;
};

TEST_F(SecurityTest, ReadsTheMachineAndLinksOnlyToInstalledSettings) {
    registerOn(root.path());
    auto items = panel()["sections"][0]["items"];
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["detail"], "/ is on /dev/nvme0n1p2, which isn't encrypted");
    EXPECT_FALSE(items[0].contains("acts"));  // gnome-disks isn't installed here
    EXPECT_EQ(items[1]["detail"], "ufw is installed but turned off");
    EXPECT_EQ(items[1]["acts"], json({{{"label", "Open Settings"}, {"settings", "ufw"}}}));
    EXPECT_EQ(items[2]["badge"]["text"], "on");
    EXPECT_EQ(items[3]["badge"]["text"], "on");
    // Every tool run from the panel must carry a 10-second limit and the C locale.
    for (const auto& call : world.tools.calls) {
        EXPECT_EQ(call.options.timeLimit, std::chrono::seconds(10)) << call.path;
        EXPECT_TRUE(call.options.cLocale) << call.path;
    }

    // The optional rows appear where their tools are installed.
    program("usr/bin/apt-config");
    program("usr/bin/gsettings");
    world.tools.record(paths.aptConfig, {"shell", "UU", "APT::Periodic::Unattended-Upgrade"},
                       {0, "UU='1'\n", ""});
    world.tools.record(paths.gsettings, {"get", "org.gnome.desktop.screensaver", "lock-enabled"},
                       {0, "false\n", ""});
    items = panel()["sections"][0]["items"];
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[4]["detail"], "unattended-upgrades isn't installed");
    EXPECT_EQ(items[5]["detail"], "The screen doesn't lock by itself");
    // No screen-lock settings program exists under the root, so the off row gets no button.
    EXPECT_FALSE(items[5].contains("acts"));
}

// securitySettings targets are looked up exactly and case-sensitively in a fixed table, and must
// also be installed under the root. Unknown, command-like or absent targets are refused with one
// maintResult message.
TEST_F(SecurityTest, SettingsStartOnlyFromTheFixedTable) {
    registerOn(root.path());
    const std::vector<std::pair<json, bool>> cases{
        {{{"cmd", "securitySettings"}, {"target", "ufw"}}, true},
        {{{"cmd", "securitySettings"}, {"target", "disks"}}, false},  // not installed
        {{{"cmd", "securitySettings"}, {"target", "/bin/sh -c reboot"}}, false},
        {{{"cmd", "securitySettings"}, {"target", "UFW"}}, false},
        {{{"cmd", "securitySettings"}}, false},
    };
    for (const auto& [message, starts] : cases) {
        // Both records are cleared so each case sees only the effects of its own message.
        world.desktop.detached.clear();
        world.page.answers.clear();
        world.send(message);
        if (starts) {
            // The program is started at its absolute path, not the root-prefixed one used for the
            // installed check.
            EXPECT_EQ(world.desktop.detached,
                      (std::vector<std::vector<std::string>>{{"/usr/bin/gufw"}}));
            // A started tool gets no answer at all, while a refusal gets an ok:false maintResult.
            EXPECT_TRUE(world.page.answers.empty());
        } else {
            EXPECT_TRUE(world.desktop.detached.empty()) << message.dump();
            EXPECT_EQ(world.page.payloads("maintResult").at(0),
                      (json{{"job", "securityposture"},
                            {"ok", false},
                            {"msg", "That settings tool isn't available here."}}));
        }
    }
}

}  // namespace
}  // namespace qb
