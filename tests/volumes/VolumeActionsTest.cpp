/*
 * Tests checkVolumeRequest, runVolumePlan and the volAction page handler against a parsed lsblk
 * fixture of a laptop whose boot chain is fixed. checkVolumeRequest turns an action, device, name,
 * format and size into either a refusal or a plan. The plan holds display text, tool steps, an
 * administrator script and an optional confirmation alert. runVolumePlan executes that plan
 * through a fake tool runner and a fake admin shell. The VolumesBridge fixture drives the whole
 * path: a queued page message is validated in the background, confirmed through scripted alerts,
 * run, and answered with volActionResult, followed in some outcomes by a fresh volumes list.
 */
#include <gtest/gtest.h>

#include "support/Fakes.h"
#include "support/TempDir.h"
#include "volumes/LsblkFixtures.h"
#include "volumes/VolumeRequests.h"
#include "volumes/VolumesActions.h"

namespace qb::volumes {
namespace {

using nlohmann::json;
using test::World;

// The same four kernel names that recordMachine makes lsblk report for the root mapper device, so
// the unit checks and the bridge see one boot chain.
const std::set<std::string> kBootChain{"dm-1", "dm-0", "nvme0n1p3", "nvme0n1"};
// udisksCall appends a kernel name to this prefix; the name is not always used as given, since
// dm-4 appears here as dm_2d4.
const std::string kObjects = "/org/freedesktop/UDisks2/block_devices/";

// Builds a fresh Inventory on each call so no check sees state left by another. The dereference
// assumes parseLsblk succeeds on the fixture.
Inventory laptop() {
    Inventory inventory;
    inventory.tree = *parseLsblk(fixtures::kLaptop);
    inventory.bootChain = kBootChain;
    return inventory;
}

// The defaults let cases that don't care about format or size still pass those rules. For example,
// check("mount", "dm-4") sends name "", fs "ext4" and size "0".
Checked check(const std::string& act, const std::string& dev, const std::string& name = "",
              const std::string& fs = "ext4", const std::string& size = "0") {
    return checkVolumeRequest({act, dev, name, fs, size}, laptop());
}

// Expected gdbus arguments for one UDisks2 method call: the fixed prefix, the object path from
// kname, the method, the timeout in seconds as text, and --interactive. The method parameters come
// last, in GVariant text form.
std::vector<std::string> udisksCall(const std::string& kname, const std::string& method,
                                    const std::string& timeout,
                                    std::vector<std::string> parameters) {
    std::vector<std::string> args{
        "call",          "--system",       "--dest",       "org.freedesktop.UDisks2",
        "--object-path", kObjects + kname, "--method",     "org.freedesktop.UDisks2." + method,
        "--timeout",     timeout,          "--interactive"};
    // Parameters go after --interactive; plans are compared as exact vectors, so order matters.
    args.insert(args.end(), parameters.begin(), parameters.end());
    return args;
}

// The cases bound device names to at most 32 characters: the 32-character name passes and the
// 33-character one fails. A leading capital or digit, an underscore, a slash and any whitespace
// are each refused.
TEST(VolumeRequest, Identifiers) {
    for (const char* good :
         {"sda", "sdb1", "nvme0n1p3", "dm-1", "mmcblk0p1", "a2345678901234567890123456789012"})
        EXPECT_TRUE(isDeviceName(good)) << good;
    for (const char* bad : {"", "Sda", "/dev/sda", "sda ", "s da", "1sda", "dm_1", "sda\n",
                            "a23456789012345678901234567890123"})
        EXPECT_FALSE(isDeviceName(bad)) << bad;
    // A path form is refused as malformed before any lookup. A well-formed name missing from the
    // inventory gets kNotListed instead.
    EXPECT_EQ(check("mount", "/dev/sdb1").refusal, message::kBadIdentifier);
    // A name reused after unplugging is not in the fresh list.
    EXPECT_EQ(check("mount", "sdc1").refusal, message::kNotListed);
    EXPECT_EQ(check("mount", "loop0").refusal, message::kNotListed);
    EXPECT_EQ(check("mount", "zram0").refusal, message::kNotListed);
    // With no tree and an error set, the refusal is the error text itself, so a failed lsblk read
    // reaches the page verbatim.
    Inventory unreadable;
    unreadable.error = "Couldn't read the list of disks from lsblk.";
    EXPECT_EQ(checkVolumeRequest({"mount", "sdb1", "", "ext4", "0"}, unreadable).refusal,
              unreadable.error);
}

TEST(VolumeRequest, ParameterRules) {
    // Sixty x's, against 59 x's plus é. é takes two bytes in UTF-8, so that string is 61 bytes but
    // 60 characters. Both are accepted while 61 x's are refused, so the name limit counts
    // characters, not bytes.
    const std::string sixty(60, 'x');
    const std::string sixtyWide = std::string(59, 'x') + "é";
    struct Case {
        std::string act, dev, name, fs, size;
        // std::nullopt means the request is accepted.
        std::optional<std::string> refusal;
    };
    // Format names are matched case-sensitively: "exFAT" passes but "EXT4" and "APFS" fail. For
    // erase, "a/b" with "ext4" gets the format refusal, so the format is judged before the name
    // there. Sizes are a whole number with at most one unit letter in either case, or "0".
    // Decimals, signs, a bare unit, an empty size and "gb" are refused. The 300000-digit sizes
    // show the size rule does not lean on the stack. Device kind is checked per action: sda2 is no
    // logical volume, sdb1 no LVM member, and mounted sdb1 can't be repaired.
    const std::vector<Case> cases{
        {"rename", "sdb1", sixty, "", "", std::nullopt},
        {"rename", "sdb1", sixtyWide, "", "", std::nullopt},
        {"rename", "sdb1", sixty + "x", "", "", message::kBadName},
        {"rename", "sdb1", "", "", "", message::kBadName},
        {"rename", "sdb1", "a/b", "", "", message::kBadName},
        {"rename", "sdb1", "a\nb", "", "", message::kBadName},
        {"erase", "sdb1", "Untitled", "apfs", "", message::kUnsupportedFormat},
        {"erase", "sdb1", "Untitled", "APFS", "", message::kUnsupportedFormat},
        {"erase", "sdb1", "Untitled", "EXT4", "", message::kUnsupportedFormat},
        {"erase", "sdb1", "a/b", "ext4", "", message::kUnsupportedFormat},
        {"erase", "sdb1", "Stick", "exFAT", "", std::nullopt},
        {"erase", "sdb1", "Stick", "Free Space", "", std::nullopt},
        {"resizeContainer", "dm-4", "", "", "0", std::nullopt},
        {"resizeContainer", "dm-4", "", "", "250G", std::nullopt},
        {"resizeContainer", "dm-4", "", "", "1.5g", message::kBadSize},
        {"resizeContainer", "dm-4", "", "", "-1g", message::kBadSize},
        {"resizeContainer", "dm-4", "", "", "g", message::kBadSize},
        {"resizeContainer", "dm-4", "", "", "", message::kBadSize},
        {"resizeContainer", "dm-4", "", "", "10gb", message::kBadSize},
        // A page may send any length: judged without running out of stack.
        {"resizeContainer", "dm-4", "", "", std::string(300000, '9') + "T", std::nullopt},
        {"resizeContainer", "dm-4", "", "", std::string(300000, '9') + "x", message::kBadSize},
        {"resizeContainer", "sda2", "", "", "10g", message::kNotLogicalVolume},
        {"deleteVolume", "sdb1", "", "", "", message::kNotLogicalVolume},
        {"deleteContainer", "sdb1", "", "", "", message::kNotLvm},
        {"addVolume", "sda2", "music", "ext4", "", std::nullopt},
        {"addVolume", "sda2", "..", "ext4", "", message::kBadVolumeName},
        {"addVolume", "sda2", "-x", "ext4", "", message::kBadVolumeName},
        {"addVolume", "sda2", "a b", "ext4", "", message::kBadVolumeName},
        {"addVolume", "sda2", "ok", "HFS+", "", message::kUnsupportedFormat},
        {"addVolume", "sdb1", "ok", "ext4", "", message::kNotLvm},
        {"verify", "dm-4", "", "", "", std::nullopt},
        {"repair", "sdb1", "", "", "", message::kMounted},
        {"format", "sdb1", "", "", "", message::kUnknownAction},
    };
    // The streamed fields name the failing row, since several rows share a device.
    for (const auto& c : cases)
        EXPECT_EQ(check(c.act, c.dev, c.name, c.fs, c.size).refusal, c.refusal)
            << c.act << " " << c.name << " " << c.fs << " " << c.size;
}

// An empty display is not compared; gdbus plans are only checked for their display prefix at the
// end. args holds one vector per udisksctl or gdbus step, and admin is the script run as
// administrator.
TEST(VolumeRequest, CommandsAndWhatTheyShow) {
    struct Case {
        Checked checked;
        std::string display;
        std::vector<std::vector<std::string>> args;  // per tool step
        std::string admin;
    };
    // Notes on the rows. Eject powers off the parent disk sdb after unmounting sdb1. An apostrophe
    // in a label is backslash-escaped inside a single-quoted GVariant string. Erasing to "Free
    // Space" ignores the name and wipes with a shell-quoted path. Logical-volume actions resolve
    // dm-4 to tank-vg/media from the inventory. addVolume on sda2 creates in tank-vg and then runs
    // mkfs.xfs for "XFS". Plans with an admin script have no tool steps, and their display equals
    // the script.
    const std::vector<Case> cases{
        {check("mount", "dm-4"),
         "udisksctl mount -b /dev/dm-4",
         {{"mount", "-b", "/dev/dm-4"}},
         ""},
        {check("eject", "sdb1"),
         "udisksctl unmount -b /dev/sdb1 && udisksctl power-off -b /dev/sdb",
         {{"unmount", "-b", "/dev/sdb1"}, {"power-off", "-b", "/dev/sdb"}},
         ""},
        {check("rename", "sdb1", "Ana's stick"),
         "",
         {udisksCall("sdb1", "Filesystem.SetLabel", "120", {"'Ana\\'s stick'", "{}"})},
         ""},
        {check("verify", "dm-4"),
         "",
         {udisksCall("dm_2d4", "Filesystem.Check", "3600", {"{}"})},
         ""},
        {check("erase", "sdb1", "Stick", "FAT32"),
         "",
         {udisksCall("sdb1", "Block.Format", "3600", {"'vfat'", "{'label': <'Stick'>}"})},
         ""},
        {check("erase", "sdb1", "it's", "Free Space"),
         "/usr/sbin/wipefs -a '/dev/sdb1'",
         {},
         "/usr/sbin/wipefs -a '/dev/sdb1'"},
        {check("deleteVolume", "dm-4"),
         "/usr/sbin/lvremove -y 'tank-vg/media'",
         {},
         "/usr/sbin/lvremove -y 'tank-vg/media'"},
        {check("deleteContainer", "sda2"),
         "/usr/sbin/vgremove -y -f 'tank-vg'",
         {},
         "/usr/sbin/vgremove -y -f 'tank-vg'"},
        {check("resizeContainer", "dm-4", "", "", "250G"),
         "/usr/sbin/lvresize -r -L '250G' 'tank-vg/media'",
         {},
         "/usr/sbin/lvresize -r -L '250G' 'tank-vg/media'"},
        {check("addVolume", "sda2", "music", "XFS"),
         "/usr/sbin/lvcreate -y -l 100%FREE -n 'music' 'tank-vg' && /usr/sbin/mkfs.xfs -L "
         "'music' '/dev/tank-vg/music'",
         {},
         "/usr/sbin/lvcreate -y -l 100%FREE -n 'music' 'tank-vg' && /usr/sbin/mkfs.xfs -L "
         "'music' '/dev/tank-vg/music'"},
    };
    for (const auto& c : cases) {
        // Stops the row on a refusal, because its plan would be empty; the streamed text shows
        // which refusal it was.
        ASSERT_FALSE(c.checked.refusal) << *c.checked.refusal;
        const auto& plan = c.checked.plan;
        if (!c.display.empty()) {
            EXPECT_EQ(plan.display, c.display);
        }
        EXPECT_EQ(plan.adminScript, c.admin);
        // Asserting the step count first keeps steps[i] in range below.
        ASSERT_EQ(plan.steps.size(), c.args.size()) << plan.display;
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            EXPECT_EQ(plan.steps[i].args, c.args[i]);
        }
        if (!plan.steps.empty() && plan.steps[0].path == kGdbus) {
            EXPECT_TRUE(plan.display.starts_with("gdbus call --system ")) << plan.display;
        }
    }
}

// The alert describes the device from the inventory, not from the request. The question quotes the
// current label STICK, while the new name "Backup" appears only in the informative text.
TEST(VolumeRequest, ConfirmationNamesTheDeviceAsItIsNow) {
    const auto erase = check("erase", "sdb1", "Backup", "exFAT").plan.confirmation;
    ASSERT_TRUE(erase);
    EXPECT_EQ(erase->style, AlertStyle::warning);
    EXPECT_EQ(erase->message, "Erase “STICK”?");
    EXPECT_EQ(erase->informative,
              "Device: /dev/sdb1\nModel: Cruzer Blade\nLabel: STICK\nSize: 15.38 GB\nMounted at: "
              "/media/ana/STICK\n\nEverything on it is replaced by an empty exFAT file system "
              "named “Backup”. This can't be undone.");
    EXPECT_EQ(erase->buttons, (std::vector<std::string>{"Erase", "Cancel"}));
    // Index 1 is Cancel, so pressing Return on this alert never erases.
    EXPECT_EQ(cancelButtonIndex(*erase), 1) << "Return cancels";

    // Both logical-volume actions on dm-4 show the same device block; only a substring is checked,
    // since the closing sentence differs per action.
    for (const auto& [act, size] : std::vector<std::pair<std::string, std::string>>{
             {"deleteVolume", "0"}, {"resizeContainer", "100g"}}) {
        const auto alert = check(act, "dm-4", "", "", size).plan.confirmation;
        ASSERT_TRUE(alert) << act;
        EXPECT_NE(alert->informative.find("Model: WDC WD20EZAZ-00G\nLabel: media\nSize: 600 GB\n"
                                          "Mounted at: not mounted"),
                  std::string::npos)
            << alert->informative;
    }
    // Only the destructive actions ask first; mount and rename carry no confirmation.
    EXPECT_TRUE(check("deleteContainer", "sda2").plan.confirmation);
    EXPECT_FALSE(check("mount", "dm-4").plan.confirmation);
    EXPECT_FALSE(check("rename", "sdb1", "x").plan.confirmation);
}

// The message joins the stdout and then the stderr of each step that ran, with trailing newlines
// dropped. A failing step stops the plan: a failed unmount leaves calls at 1, so power-off is
// never tried.
TEST(VolumePlanRun, MessagesAreOutputThenErrors) {
    const auto eject = check("eject", "sdb1").plan;
    struct Case {
        // An empty outcome records nothing for that step, which is how the "Couldn't run" row is
        // set up.
        std::vector<ToolOutcome> answers;  // unmount, power-off
        bool ok;
        std::string msg;
        std::size_t calls;
    };
    const std::vector<Case> cases{
        {{ToolResult{0, "Unmounted /dev/sdb1.\n", ""}, ToolResult{0, "", ""}},
         true,
         "Unmounted /dev/sdb1.",
         2},
        {{ToolResult{1, "", "Error unmounting /dev/sdb1: target is busy\n"}},
         false,
         "Error unmounting /dev/sdb1: target is busy",
         1},
        {{ToolResult{0, "Unmounted /dev/sdb1.\n", ""},
          ToolResult{1, "partial\n", "Error powering off drive\n"}},
         false,
         "Unmounted /dev/sdb1.\npartial\nError powering off drive",
         2},
        {{ToolResult{0, "", "", true}}, false, "udisksctl didn't finish in time.", 1},
        {{toolNotRun()}, false, "Couldn't run udisksctl.", 1},
    };
    for (const auto& c : cases) {
        test::FakeToolRunner tools;
        test::FakeAdminShell admin;
        // Each step is recorded under the exact args the plan will send, so a mismatch between
        // plan and runner shows up as an unanswered call.
        if (c.answers[0]) tools.record(kUdisksctl, eject.steps[0].args, *c.answers[0]);
        if (c.answers.size() > 1) tools.record(kUdisksctl, eject.steps[1].args, *c.answers[1]);
        const auto outcome = runVolumePlan(eject, tools, admin);
        EXPECT_EQ(outcome.ok, c.ok) << c.msg;
        EXPECT_EQ(outcome.msg, c.msg);
        EXPECT_EQ(tools.calls.size(), c.calls) << c.msg;
    }
}

// Filesystem.Check replies are read as a GVariant boolean tuple. "(true,)" is consistent and ok;
// "(false,)" is inconsistent and not ok. Any other text, such as "(truex,)", fails with that text
// trimmed as the message. A nonzero exit shows stderr.
TEST(VolumePlanRun, UdisksBooleansAndAdministratorOutcomes) {
    const auto verify = check("verify", "dm-4").plan;
    const std::vector<std::tuple<ToolResult, bool, std::string>> answers{
        {{0, "(true,)\n", ""}, true, message::kConsistent},
        {{0, "(false,)\n", ""}, false, message::kInconsistent},
        {{0, "(truex,)\n", ""}, false, "(truex,)"},
        {{1, "", "Error: GDBus.Error:org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain\n"},
         false,
         "Error: GDBus.Error:org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"},
    };
    for (const auto& [result, ok, msg] : answers) {
        test::FakeToolRunner tools;
        test::FakeAdminShell admin;
        tools.record(kGdbus, verify.steps[0].args, result);
        const auto outcome = runVolumePlan(verify, tools, admin);
        EXPECT_EQ(outcome.ok, ok) << msg;
        EXPECT_EQ(outcome.msg, msg);
        // The limit must cover the 3600-second gdbus timeout in the plan, or the runner could stop
        // the check first.
        EXPECT_GE(tools.calls[0].options.timeLimit, std::chrono::minutes(60));
    }

    // Administrator output is trimmed of leading spaces and the trailing newline. A cancelled
    // prompt yields an empty message even though the shell said "Cancelled.", and an empty failure
    // becomes kUnknownError. Each run passes the script exactly once.
    const auto remove = check("deleteVolume", "dm-4").plan;
    const std::vector<std::tuple<AdminOutcome, VolumeOutcome>> admins{
        {{true, false, "  Logical volume \"media\" successfully removed.\n"},
         {true, false, "Logical volume \"media\" successfully removed."}},
        {{false, true, "Cancelled."}, {false, true, ""}},
        {{false, false, ""}, {false, false, message::kUnknownError}},
        {{false, false, "  Logical volume tank-vg/media contains a filesystem in use.\n"},
         {false, false, "Logical volume tank-vg/media contains a filesystem in use."}},
    };
    for (const auto& [answer, expected] : admins) {
        test::FakeToolRunner tools;
        test::FakeAdminShell admin;
        admin.answers.push_back(answer);
        const auto outcome = runVolumePlan(remove, tools, admin);
        EXPECT_EQ(outcome.ok, expected.ok);
        EXPECT_EQ(outcome.cancelled, expected.cancelled);
        EXPECT_EQ(outcome.msg, expected.msg);
        EXPECT_EQ(admin.scripts, std::vector<std::string>{remove.adminScript});
    }
}

// The bridge: validation off the handler, confirmation with scripted alerts,
// then the result and a fresh list.
class VolumesBridge : public ::testing::Test {
  protected:
    // Only the volumes actions are registered. The machine is recorded in the constructor so lsblk
    // and findmnt answers exist before any message arrives.
    VolumesBridge() : world(dir.path(), [](PageBridge& b) { registerVolumesActions(b); }) {
        recordMachine(fixtures::kLaptop);
    }
    // The disks as lsblk lists them, on a system that starts from the laptop's root volume.
    void recordMachine(const std::string& lsblk) {
        // Three answers: the inventory listing, the root source from findmnt, and the inverse
        // lsblk walk from that source. That walk yields the same chain as kBootChain.
        world.tools.record(kLsblk, lsblkInventoryArgs(), {0, lsblk, ""});
        world.tools.record(kFindmnt, {"-n", "-o", "SOURCE", "--nofsroot", "/"},
                           {0, "/dev/mapper/vg0-root\n", ""});
        world.tools.record(kLsblk, {"-s", "-n", "-r", "-o", "KNAME", "/dev/mapper/vg0-root"},
                           {0, "dm-1\ndm-0\nnvme0n1p3\nnvme0n1\n", ""});
    }
    // Paths of every tool call in call order; ran only asks whether a path appears at all.
    std::vector<std::string> toolsRun() const {
        std::vector<std::string> paths;
        for (const auto& call : world.tools.calls) paths.push_back(call.path);
        return paths;
    }
    bool ran(const char* path) const {
        const auto paths = toolsRun();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
    // dir is declared before world, so it is constructed first; world's initializer already uses
    // dir.path().
    test::TempDir dir;
    World world;
};

TEST_F(VolumesBridge, ValidationWaitsForTheBackground) {
    // The padded " \tsdb1 " is trimmed: the answer names "sdb1" and the command uses /dev/sdb1.
    world.bridge->receive({{"cmd", "volAction"}, {"act", "mount"}, {"dev", " \tsdb1 "}});
    EXPECT_TRUE(world.tools.calls.empty()) << "nothing runs inside the message handler";
    // Recorded only after receive returns; this works because the handler defers all tool work
    // until the queues drain.
    world.tools.record(kUdisksctl, {"mount", "-b", "/dev/sdb1"},
                       {0, "Mounted /dev/sdb1 at /media/ana/STICK\n", ""});
    world.queues.drain();
    const std::vector<json> expected{json{{"ok", true},
                                          {"act", "mount"},
                                          {"dev", "sdb1"},
                                          {"cmd", "udisksctl mount -b /dev/sdb1"},
                                          {"msg", "Mounted /dev/sdb1 at /media/ana/STICK"}}};
    EXPECT_EQ(world.page.payloads("volActionResult"), expected);
    ASSERT_EQ(world.page.payloads("volumes").size(), 1u) << "a fresh list follows";
    // The last page answer is the volumes list, so the list follows the result.
    EXPECT_EQ(world.page.answers.back().callback, "volumes");
}

TEST_F(VolumesBridge, CancelledConfirmationChangesNothing) {
    const std::vector<json> destructive{
        {{"act", "erase"}, {"dev", "sdb1"}, {"fs", "exFAT"}},
        {{"act", "erase"}, {"dev", "sdb1"}, {"fs", "Free Space"}},
        {{"act", "deleteVolume"}, {"dev", "dm-4"}},
        {{"act", "deleteContainer"}, {"dev", "sda2"}},
        {{"act", "resizeContainer"}, {"dev", "dm-4"}, {"size", "100g"}},
    };
    // World persists across rounds, so answers, calls and alerts are cleared each time.
    for (auto message : destructive) {
        world.page.answers.clear();
        world.tools.calls.clear();
        world.alerts.shown.clear();
        message["cmd"] = "volAction";
        // With no scripted answer the alert takes Return, which is Cancel at index 1. The result
        // is then not ok, cancelled, with an empty message, and no fresh list follows.
        world.send(message);  // unscripted: the alert is answered with Return
        ASSERT_EQ(world.alerts.shown.size(), 1u) << message;
        const auto answers = world.page.payloads("volActionResult");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]["cancelled"], true);
        EXPECT_EQ(answers[0]["msg"], "");
        EXPECT_EQ(answers[0]["ok"], false);
        EXPECT_FALSE(ran(kGdbus)) << message;
        EXPECT_TRUE(world.admin.scripts.empty()) << message;
        EXPECT_TRUE(world.page.payloads("volumes").empty());
    }
}

TEST_F(VolumesBridge, ConfirmedEraseFormatsThroughUdisks) {
    // 0 picks the Erase button.
    world.alerts.answers.push_back(0);
    const auto args =
        udisksCall("sdb1", "Block.Format", "3600", {"'exfat'", "{'label': <'Untitled'>}"});
    world.tools.record(kGdbus, args, {0, "()\n", ""});
    world.send({{"cmd", "volAction"}, {"act", "erase"}, {"dev", "sdb1"}, {"fs", "exFAT"}});
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    EXPECT_EQ(world.alerts.shown[0].message, "Erase “STICK”?");
    const auto answer = world.page.payloads("volActionResult").at(0);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["msg"], "Erased — it's now an empty exFAT file system named “Untitled”.");
    EXPECT_EQ(world.tools.calls.back().path, kLsblk) << "the fresh list comes last";
    EXPECT_EQ(world.page.payloads("volumes").size(), 1u);
}

// whileAsking runs while the alert is open and swaps the recorded machine, so the recheck after
// confirmation sees a different model on sdb1. The plan is dropped, gdbus never runs, and one list
// of the current state is sent.
TEST_F(VolumesBridge, ADiskSwappedWhileTheQuestionWasOpenIsLeftAlone) {
    world.alerts.answers.push_back(0);
    world.alerts.whileAsking = [this] {
        // Another stick now answers to sdb1.
        std::string swapped = fixtures::kLaptop;
        // 12 is the length of the model text being replaced.
        swapped.replace(swapped.find("Cruzer Blade"), 12, "Other Stick");
        // Clearing the recordings keeps the old fixture from answering the recheck.
        world.tools.recordings.clear();
        recordMachine(swapped);
    };
    world.send({{"cmd", "volAction"}, {"act", "erase"}, {"dev", "sdb1"}, {"fs", "exFAT"}});
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    const auto answer = world.page.payloads("volActionResult").at(0);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["msg"],
              "The disk changed while you were deciding — nothing was done. Look at it again "
              "before you retry.");
    EXPECT_FALSE(ran(kGdbus));
    EXPECT_EQ(world.page.payloads("volumes").size(), 1u) << "the list as it is now";
}

// A refusal answers with only ok and msg, and nothing else is added. dm-3 and nvme0n1p2 are not
// among kBootChain's names, yet both get kBoot. A numeric dev is refused as a bad identifier, not
// converted.
TEST_F(VolumesBridge, RefusalsAnswerAtOnceAndRunNothing) {
    const std::vector<std::pair<json, std::string>> cases{
        {{{"act", "erase"}, {"dev", "dm-3"}}, message::kBoot},
        {{{"act", "eject"}, {"dev", "nvme0n1p2"}}, message::kBoot},
        {{{"act", "mount"}, {"dev", "sdz9"}}, message::kNotListed},
        {{{"act", "mount"}, {"dev", "/dev/sdb1"}}, message::kBadIdentifier},
        {{{"act", "mount"}, {"dev", 7}}, message::kBadIdentifier},
        {{{"act", "nuke"}, {"dev", "sdb1"}}, message::kUnknownAction},
    };
    // Binding by value lets the loop add cmd to its own copy.
    for (auto [message, refusal] : cases) {
        world.page.answers.clear();
        message["cmd"] = "volAction";
        world.send(message);
        const std::vector<json> expected{json{{"ok", false}, {"msg", refusal}}};
        EXPECT_EQ(world.page.payloads("volActionResult"), expected) << message;
        // alerts.shown is never cleared in this loop; it stays empty because each refusal comes
        // before any confirmation.
        EXPECT_TRUE(world.alerts.shown.empty());
        EXPECT_FALSE(ran(kUdisksctl));
        EXPECT_FALSE(ran(kGdbus));
    }
}

// The alert is confirmed, but the admin shell has no scripted answer. The reply is cancelled with
// the script as cmd and an empty message, and no list follows.
TEST_F(VolumesBridge, DismissedPasswordPromptIsQuiet) {
    world.alerts.answers.push_back(0);
    world.send({{"cmd", "volAction"}, {"act", "deleteVolume"}, {"dev", "dm-4"}});
    EXPECT_EQ(world.admin.scripts,
              std::vector<std::string>{"/usr/sbin/lvremove -y 'tank-vg/media'"});
    const std::vector<json> expected{json{{"ok", false},
                                          {"cancelled", true},
                                          {"cmd", "/usr/sbin/lvremove -y 'tank-vg/media'"},
                                          {"msg", ""}}};
    EXPECT_EQ(world.page.payloads("volActionResult"), expected);
    EXPECT_TRUE(world.page.payloads("volumes").empty());
}

}  // namespace
}  // namespace qb::volumes
