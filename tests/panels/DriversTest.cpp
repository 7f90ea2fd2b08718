/*
 * Tests the driver audit panel and the removal of DKMS modules through a PageBridge. Parsers for
 * /proc/modules, `dkms status`, dkms.conf, modinfo and `dpkg-query -S` are checked first, then
 * whole flows. The DriversTest fixture writes kernel files below a temporary root and records tool
 * answers in a World. It wraps those answers in SequencedTools so that successive `dkms status`
 * calls can return the listing before and after a removal. Messages sent to the bridge run on
 * queues that send() drains, after which the posted driversResult panels and maintResult messages
 * are checked in order.
 */
#include <gtest/gtest.h>

#include <deque>

#include "panels/drivers/DriversActions.h"
#include "privileged/HelperClient.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using nlohmann::json;
using test::TempDir;
using test::World;

// Written by hand in the kernel's format: name, size, users, dependencies,
// state, address and, for tainting modules, the flags in parentheses.
constexpr const char* kProcModules =
    "nvidia_uvm 1540096 0 - Live 0x0000000000000000 (PO)\n"
    "vboxdrv 696320 2 vboxnetadp,vboxnetflt, Live 0xffffffffc0e34000 (OE)\n"
    "snd_hda_intel 57344 3 - Live 0xffffffffc0a1e000\n"
    "r8723bs 712704 0 - Live 0xffffffffc0c00000 (C)\n"
    "v4l2loopback 49152 0 - Loading 0xffffffffc0b00000\n"
    "short line\n"
    "bad/name 1 0 - Live 0x0\n"
    "ext4 1007616 2 - Live 0xffffffffc0300000\n";

// `dkms status` in its line forms: the current one, an added-only module, the
// older comma form, notes after the state, and lines that are not entries.
constexpr const char* kDkmsStatus =
    "vboxhost/7.0.10, 6.1.0-10-amd64, x86_64: installed\n"
    "vboxhost/7.0.10, 6.1.0-9-amd64, x86_64: built\n"
    "v4l2loopback/0.12.7-2~bpo12+1: added\n"
    "zfs, 2.1.11, 6.1.0-10-amd64, x86_64: installed (original_module exists)\n"
    "Warning: could not find the kernel headers for 6.1.0-8-amd64\n"
    "Error! Could not locate dkms.conf file.\n"
    "evil;rm/1.0, 6.1.0-10-amd64, x86_64: installed\n";

TEST(DriversParse, ProcModules) {
    // A line with too few fields, or with a slash in the name, is dropped, leaving six of the
    // eight. taint is the text inside the parentheses and users the third field.
    const auto modules = parseProcModules(kProcModules);
    struct Expected {
        const char* name;
        const char* taint;
        int users;
        const char* state;
        bool thirdParty;
    };
    // Modules flagged P or O come out third-party here; C alone, or no flags at all, do not.
    const std::vector<Expected> expected{
        {"nvidia_uvm", "PO", 0, "Live", true},     {"vboxdrv", "OE", 2, "Live", true},
        {"snd_hda_intel", "", 3, "Live", false},   {"r8723bs", "C", 0, "Live", false},
        {"v4l2loopback", "", 0, "Loading", false}, {"ext4", "", 2, "Live", false},
    };
    ASSERT_EQ(modules.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(modules[i].name, expected[i].name);
        EXPECT_EQ(modules[i].taint, expected[i].taint) << expected[i].name;
        EXPECT_EQ(modules[i].users, expected[i].users) << expected[i].name;
        EXPECT_EQ(modules[i].state, expected[i].state) << expected[i].name;
        EXPECT_EQ(isThirdParty(modules[i]), expected[i].thirdParty) << expected[i].name;
    }
    // The words come in a fixed order, not the order of the letters: POE puts out-of-tree before
    // proprietary.
    EXPECT_EQ(taintWords("POE"), "out-of-tree, proprietary, unsigned");
    EXPECT_EQ(taintWords("E"), "unsigned");
}

TEST(DriversParse, DkmsStatusLineForms) {
    // Builds with the same name and version group into one module, in line order. An added-only
    // entry gets one build with no kernel. The comma form splits name and version on commas, and
    // notes after the state are dropped. Warnings, errors and names that fail the name rule are
    // skipped, which leaves three modules.
    const auto modules = dkms::parseStatus(kDkmsStatus);
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[0].name, "vboxhost");
    EXPECT_EQ(modules[0].version, "7.0.10");
    ASSERT_EQ(modules[0].builds.size(), 2u);
    EXPECT_EQ(modules[0].builds[0].kernel, "6.1.0-10-amd64");
    EXPECT_EQ(modules[0].builds[0].arch, "x86_64");
    EXPECT_EQ(modules[0].builds[0].state, "installed");
    EXPECT_EQ(modules[0].builds[1].state, "built");
    EXPECT_EQ(modules[1].version, "0.12.7-2~bpo12+1");
    ASSERT_EQ(modules[1].builds.size(), 1u);
    EXPECT_EQ(modules[1].builds[0].kernel, "");
    EXPECT_EQ(modules[1].builds[0].state, "added");
    EXPECT_EQ(modules[2].name, "zfs");
    EXPECT_EQ(modules[2].version, "2.1.11");
    EXPECT_EQ(modules[2].builds[0].state, "installed");

    // Matching is exact and case-sensitive on both name and version; a prefix of the version is
    // not enough.
    EXPECT_TRUE(dkms::lists(modules, "vboxhost", "7.0.10"));
    EXPECT_FALSE(dkms::lists(modules, "vboxhost", "7.0.1"));
    EXPECT_FALSE(dkms::lists(modules, "VBOXHOST", "7.0.10"));
    EXPECT_TRUE(dkms::parseStatus("").empty());
}

TEST(DriversParse, NameAndVersionRules) {
    // 64 characters is the longest accepted length; at 65 a text fails both rules.
    const std::string longest(64, 'a');
    // Names take letters, digits, dash, underscore, dot and plus. The DKMS version string fails as
    // a name but passes as a version. Neither rule accepts a leading dash or dot, spaces, slashes,
    // shell characters, newlines or non-ASCII letters.
    const std::vector<std::tuple<std::string, bool, bool>> cases{
        // text, acceptable as a name, acceptable as a version
        {"vboxhost", true, true},      {"nvidia-current", true, true},
        {"v4l2loopback", true, true},  {"0.12.7-2~bpo12+1", false, true},
        {"a_b.c+d", true, true},       {longest, true, true},
        {longest + "a", false, false}, {"", false, false},
        {"-rf", false, false},         {".hidden", false, false},
        {"a b", false, false},         {"a/b", false, false},
        {"a;b", false, false},         {"a\nb", false, false},
        {"ü", false, false},
    };
    for (const auto& [text, name, version] : cases) {
        EXPECT_EQ(dkms::isModuleName(text), name) << text;
        EXPECT_EQ(dkms::isModuleVersion(text), version) << text;
    }
}

TEST(DriversParse, BuiltModulesFromDkmsConf) {
    // Duplicates are kept once in first-seen order, and quotes and leading spaces are stripped.
    // Entries written with ${PACKAGE_NAME} or $PACKAGE_NAME-extra yield only acme, and so does a
    // conf that names no module or only names failing the rule.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"BUILT_MODULE_NAME[0]=\"vboxdrv\"\nBUILT_MODULE_NAME[1]='vboxnetflt'\n"
         "  BUILT_MODULE_NAME[2]=vboxnetadp\nBUILT_MODULE_NAME[3]=\"vboxdrv\"\n",
         {"vboxdrv", "vboxnetflt", "vboxnetadp"}},
        {"BUILT_MODULE_NAME[0]=\"${PACKAGE_NAME}\"\nBUILT_MODULE_NAME[1]=$PACKAGE_NAME-extra\n",
         {"acme"}},
        // None named, or none a name we'd pass on: the package's own name.
        {"PACKAGE_NAME=acme\nMAKE[0]=make\n", {"acme"}},
        {"BUILT_MODULE_NAME[0]=\"-f\"\nBUILT_MODULE_NAME[1]=\"a;reboot\"\n", {"acme"}},
        {"", {"acme"}},
    };
    for (const auto& [conf, modules] : cases) EXPECT_EQ(dkms::builtModules(conf, "acme"), modules);
}

TEST(DriversParse, ModinfoAndDpkgOwner) {
    // modinfo -F prints one line; the field is that line without its newline, and empty output
    // gives an empty field.
    EXPECT_EQ(parseModinfoField("Debian Secure Boot CA\n"), "Debian Secure Boot CA");
    EXPECT_EQ(parseModinfoField(""), "");
    EXPECT_EQ(parseModinfoField("\n"), "");

    const std::string path = "/usr/src/vboxhost-7.0.10";
    // Diversion lines are skipped. The owner is everything before the colon and space, which may
    // list several packages.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"virtualbox-dkms: /usr/src/vboxhost-7.0.10\n", "virtualbox-dkms"},
        {"diversion by x from: /usr/src/vboxhost-7.0.10\nvirtualbox-dkms: "
         "/usr/src/vboxhost-7.0.10\n",
         "virtualbox-dkms"},
        {"a-dkms, b-dkms: /usr/src/vboxhost-7.0.10\n", "a-dkms, b-dkms"},
        // Only the whole path counts, never a longer one that starts the same.
        {"other-dkms: /usr/src/vboxhost-7.0.100\n", ""},
        {"", ""},
    };
    for (const auto& [output, owner] : cases)
        EXPECT_EQ(parseDpkgOwner(output, path), owner) << output;
}

// `dkms status` after vboxhost and v4l2loopback were removed.
constexpr const char* kDkmsAfter =
    "zfs, 2.1.11, 6.1.0-10-amd64, x86_64: installed (original_module exists)\n";

// Answers `dkms status` from a sequence whose last answer repeats, so a
// removal can find the listing changed; every other tool as recorded.
class SequencedTools final : public ToolRunner {
  public:
    // recorded_ is a reference, so the wrapped FakeToolRunner must outlive this object; in
    // DriversTest, world is declared before tools.
    SequencedTools(test::FakeToolRunner& recorded, std::string dkms)
        : recorded_(recorded), dkms_(std::move(dkms)) {}
    std::deque<ToolResult> statuses;

    ToolOutcome run(const std::string& path, const std::vector<std::string>& args,
                    const ToolOptions& options) override {
        // Every call goes through the recorded runner first, so it is logged in world.tools.calls
        // even when the answer below replaces it.
        auto answer = recorded_.run(path, args, options);
        if (path != dkms_ || args != std::vector<std::string>{"status"}) return answer;
        // With no statuses queued, `dkms status` behaves as a tool that did not run.
        if (statuses.empty()) return toolNotRun();
        auto next = statuses.front();
        // The last status stays queued, so any number of later listings repeat it.
        if (statuses.size() > 1) statuses.pop_front();
        return next;
    }

  private:
    test::FakeToolRunner& recorded_;
    std::string dkms_;
};

// A machine below a temporary root: the kernel's files written by hand, its
// tools answered from recordings.
class DriversTest : public ::testing::Test {
  protected:
    // services is given tools in place of world's runner, so every tool call passes through
    // SequencedTools. The declaration order (home, world, tools, services, bridge) is the order
    // these initializers depend on.
    DriversTest()
        : world(home.path()),
          tools(world.tools, kPaths.dkms),
          services{world.services.home,
                   world.services.dataHome,
                   "",
                   world.alerts,
                   world.folders,
                   world.desktop,
                   world.defaults,
                   world.clock,
                   world.queues,
                   world.trash,
                   tools,
                   world.admin,
                   world.helper},
          bridge(PageBridge::create(services, world.page)) {
        // The module list and kernel release are read below root; osrelease supplies the release
        // shown in the panel's last note.
        root.write("proc/modules", kProcModules);
        root.write("proc/sys/kernel/osrelease", "6.1.0-10-amd64\n");
        // vboxhost builds modules named otherwise than itself.
        root.write("usr/src/vboxhost-7.0.10/dkms.conf",
                   "PACKAGE_NAME=\"vboxhost\"\nBUILT_MODULE_NAME[0]=\"vboxdrv\"\n"
                   "BUILT_MODULE_NAME[1]=\"vboxnetflt\"\n");
        // Files under sys/module add nvidia_uvm's version and v4l2loopback's taint, which
        // /proc/modules shows without flags.
        root.write("sys/module/nvidia_uvm/version", "535.54.03\n");
        root.write("sys/module/v4l2loopback/taint", "OE\n");
        root.write("sys/module/snd_hda_intel/taint", "\n");
        auto& recorded = world.tools;
        // Only the three third-party modules get a recorded signer answer; nvidia_uvm's appears in
        // its panel detail.
        const auto signer = [&](const char* module, const char* out) {
            recorded.record(kPaths.modinfo, {"-F", "signer", module}, {0, out, ""});
        };
        signer("nvidia_uvm", "DKMS module signing key\n");
        signer("vboxdrv", "");
        signer("v4l2loopback", "");
        // The vboxhost and zfs sources belong to packages; v4l2loopback's query exits 1, so its
        // detail falls back to the vendor's own installer.
        const auto owner = [&](const std::string& source, int status, const std::string& out) {
            recorded.record(kPaths.dpkgQuery, {"-S", source}, {status, out, ""});
        };
        owner("/usr/src/vboxhost-7.0.10", 0, "virtualbox-dkms: /usr/src/vboxhost-7.0.10\n");
        owner("/usr/src/zfs-2.1.11", 0, "zfs-dkms: /usr/src/zfs-2.1.11\n");
        owner("/usr/src/v4l2loopback-0.12.7-2~bpo12+1", 1, "");
        // This single status repeats for every listing until a test replaces the queue.
        tools.statuses = {{0, kDkmsStatus, ""}};
        // The actions read kernel files below root.path() and run the tools at kPaths.
        registerDriversActions(*bridge, root.path(), kPaths);
    }
    // receive only queues the work; draining runs it, so every post has happened by the time send
    // returns.
    void send(const json& message) {
        bridge->receive(message);
        world.queues.drain();
    }
    std::vector<json> posted(const std::string& callback) const {
        return world.page.payloads(callback);
    }

    static inline const DriverTools kPaths{"/usr/sbin/dkms", "/usr/sbin/modinfo",
                                           "/usr/sbin/modprobe", "/usr/bin/dpkg-query"};
    TempDir home;
    TempDir root;
    World world;
    SequencedTools tools;
    Services services;
    std::shared_ptr<PageBridge> bridge;
};

// The act the panel attaches to each DKMS row: a danger-styled Remove… that carries the exact name
// and version a removeExt message later sends back.
json removeAct(const char* name, const char* version) {
    return json::array({{{"label", "Remove…"},
                         {"danger", true},
                         {"remove", {{"name", name}, {"version", version}}}}});
}

TEST_F(DriversTest, PanelFromModulesAndDkms) {
    // One audit posts one panel. "6 third-party" counts three DKMS modules plus three loaded
    // third-party modules, and "3 kernel" counts snd_hda_intel, r8723bs and ext4.
    send({{"cmd", "maint"}, {"job", "driveraudit"}});
    ASSERT_EQ(posted("driversResult").size(), 1u);
    // vboxhost's detail joins both of its builds. v4l2loopback has no kernel build and no owning
    // package, so its badge warns. Only v4l2loopback, whose loaded name matches a DKMS module,
    // reads "managed by DKMS".
    const json expected{
        {"title", "Driver & kernel module audit"},
        {"sub", "6 third-party · 3 kernel"},
        {"icon", "chip"},
        {"sections",
         {{{"title", "Third-party DKMS driver modules"},
           {"count", 3},
           {"hint",
            "Drivers DKMS rebuilds for every kernel. Remove needs your admin password and stops "
            "that vendor feature until you reinstall or repair its package — it does not "
            "uninstall the package itself."},
           {"items",
            {{{"name", "vboxhost"},
              {"detail",
               "version 7.0.10 · installed for 6.1.0-10-amd64, built for 6.1.0-9-amd64 · updates "
               "come from the package virtualbox-dkms, not Quenbrix"},
              {"badge", {{"text", "third-party"}, {"kind", "ok"}}},
              {"acts", removeAct("vboxhost", "7.0.10")}},
             {{"name", "v4l2loopback"},
              {"detail",
               "version 0.12.7-2~bpo12+1 · added · updates come from the vendor's own installer, "
               "not Quenbrix"},
              {"badge", {{"text", "third-party"}, {"kind", "warn"}}},
              {"acts", removeAct("v4l2loopback", "0.12.7-2~bpo12+1")}},
             {{"name", "zfs"},
              {"detail",
               "version 2.1.11 · installed for 6.1.0-10-amd64 · updates come from the package "
               "zfs-dkms, not Quenbrix"},
              {"badge", {{"text", "third-party"}, {"kind", "ok"}}},
              {"acts", removeAct("zfs", "2.1.11")}}}},
           {"empty", "No third-party DKMS driver modules installed."}},
          {{"title", "Third-party kernel modules"},
           {"count", 3},
           {"hint",
            "Loaded out-of-tree, proprietary or unsigned modules. Removing these safely isn't "
            "automated here. Modules not managed by DKMS come from a vendor installer or package "
            "— remove them there."},
           {"items",
            {{{"name", "nvidia_uvm"},
              {"detail",
               "v535.54.03 · loaded in the kernel · out-of-tree, proprietary · signed by DKMS "
               "module signing key"},
              {"badge", {{"text", "third-party module"}, {"kind", "alert"}}}},
             {{"name", "vboxdrv"},
              {"detail", "loaded in the kernel · out-of-tree, unsigned"},
              {"badge", {{"text", "third-party module"}, {"kind", "alert"}}}},
             {{"name", "v4l2loopback"},
              {"detail", "loaded in the kernel · out-of-tree, unsigned · managed by DKMS"},
              {"badge", {{"text", "third-party module"}, {"kind", "alert"}}}}}}},
          {{"title", "In-tree kernel modules"},
           {"count", 3},
           {"items",
            {{{"name", "Kernel's own modules"},
              {"detail", "3 in-tree modules loaded — part of the kernel, never removable here"},
              {"badge", {{"text", "kernel"}, {"kind", "muted"}}}}}}}}},
        {"meta",
         {"Lists the kernel's own and third-party drivers — Remove is offered for DKMS driver "
          "modules only, never the kernel's own.",
          "Removing one needs your admin password and stops that vendor feature until its "
          "package is reinstalled or repaired. A module in use stays loaded until you restart.",
          "Kernel-module removal isn't automated here (Linux 6.1.0-10-amd64). Modules not "
          "managed by DKMS come from a vendor installer or package — remove them there."}}};
    EXPECT_EQ(posted("driversResult")[0], expected);
    // Only third-party modules are asked about; every tool runs with a short limit.
    int modinfoCalls = 0;
    // modinfo is called once per third-party module, three times in all. Every tool call carries a
    // limit of at most 30 seconds and the C locale.
    for (const auto& call : world.tools.calls) {
        modinfoCalls += call.path == kPaths.modinfo;
        EXPECT_LE(call.options.timeLimit, std::chrono::seconds(30)) << call.path;
        EXPECT_TRUE(call.options.cLocale) << call.path;
    }
    EXPECT_EQ(modinfoCalls, 3);
}

TEST_F(DriversTest, NothingReadableGivesTheEmptyPanel) {
    TempDir bare;
    // With no status answers, no recordings and the actions re-registered on an empty root, only
    // the empty DKMS section remains, and the kernel note loses its release.
    tools.statuses.clear();
    world.tools.recordings.clear();
    registerDriversActions(*bridge, bare.path(), kPaths);
    send({{"cmd", "maint"}, {"job", "driveraudit"}});
    const auto panel = posted("driversResult").at(0);
    EXPECT_EQ(panel["sub"], "0 third-party · 0 kernel");
    ASSERT_EQ(panel["sections"].size(), 1u);
    EXPECT_EQ(panel["sections"][0]["count"], 0);
    EXPECT_EQ(panel["sections"][0]["items"], json::array());
    EXPECT_EQ(panel["meta"][2],
              "Kernel-module removal isn't automated here (Linux). Modules not managed by DKMS "
              "come from a vendor installer or package — remove them there.");
}

TEST_F(DriversTest, ConfirmationNamesTheListedModuleNotThePage) {
    // Answer 1 picks Cancel. The name is trimmed and checked against the listing, and the alert
    // names the listed module and its package, never the page's app field.
    world.alerts.answers = {1};
    send(
        {{"cmd", "removeExt"}, {"name", " vboxhost "}, {"version", "7.0.10"}, {"app", "Evil App"}});
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    const auto& alert = world.alerts.shown[0];
    EXPECT_EQ(alert.style, AlertStyle::warning);
    EXPECT_EQ(alert.message, "Remove the “vboxhost” DKMS driver module?");
    EXPECT_EQ(alert.informative,
              "This removes vboxhost 7.0.10 from DKMS for every kernel and unloads it; it was "
              "installed by virtualbox-dkms. The feature that relies on it will stop working "
              "until you reinstall or repair virtualbox-dkms. This does NOT uninstall "
              "virtualbox-dkms itself. A module in use stays loaded until you restart." +
                  passwordNote(world.helper) +
                  " DKMS may decline the removal, in which case nothing changes — the list is "
                  "re-read afterwards so you see the real result.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Remove Module", "Cancel"}));
    // A cancelled removal posts a failure with an empty message and produces no new panel and no
    // helper or admin call.
    EXPECT_EQ(posted("maintResult").back(),
              (json{{"job", "driveraudit"}, {"ok", false}, {"msg", ""}}));
    EXPECT_TRUE(posted("driversResult").empty());
    EXPECT_TRUE(world.admin.scripts.empty());
    EXPECT_TRUE(world.helper.calls.empty());
}

TEST_F(DriversTest, TheRescanRunsInTheBackground) {
    // receive alone runs no tool and shows no alert; both wait until the queues are drained.
    bridge->receive({{"cmd", "removeExt"}, {"name", "vboxhost"}, {"version", "7.0.10"}});
    EXPECT_TRUE(world.tools.calls.empty());
    EXPECT_TRUE(world.alerts.shown.empty());
    world.queues.drain();
    EXPECT_EQ(world.alerts.shown.size(), 1u);
}

TEST_F(DriversTest, RemovalThroughTheHelperOrTheAdministratorScript) {
    // before still lists vboxhost, after lacks it, and unlisted is a failing listing.
    const ToolResult before{0, kDkmsStatus, ""};
    const ToolResult after{0, kDkmsAfter, ""};
    const ToolResult unlisted{1, "", "Error! dkms status failed"};
    // The script removes the module for all kernels, then unloads the modules named in its
    // dkms.conf, with each argument single-quoted; && skips the unload when the removal fails.
    const std::string script =
        "'/usr/sbin/dkms' 'remove' '-m' 'vboxhost' '-v' '7.0.10' '--all' && "
        "'/usr/sbin/modprobe' '-r' 'vboxdrv' 'vboxnetflt'";
    const json vboxhost{{"cmd", "removeExt"}, {"name", "vboxhost"}, {"version", "7.0.10"}};
    // Its module vboxdrv is still in /proc/modules: the kernel keeps it until a restart.
    const auto removed =
        "Removed vboxhost. Reinstall or repair virtualbox-dkms to restore that feature. It stays "
        "loaded until you restart.";
    const auto helperRefused = "that needs an administrator — your account isn't one";

    // helper, admin and statuses hold queued answers; helperCalls, scripts and panels are the
    // counts each case must produce.
    struct Case {
        const char* name;
        json message;
        bool approved;
        std::deque<HelperOutcome> helper;
        std::deque<AdminOutcome> admin;
        std::deque<ToolResult> statuses;
        std::size_t helperCalls, scripts, panels;
        bool ok;
        std::string msg;
    };
    // Bad input fails before any listing, and a version not listed exactly only refreshes the
    // panel. An approved helper is used first, and the admin script runs when the helper is not
    // approved or gives no answer; with no admin answer queued the prompt counts as dismissed. The
    // listing taken afterwards decides success, so an error report with the module gone still
    // succeeds, and a success report with it still listed fails.
    const std::vector<Case> cases{
        {"name outside the rules",
         {{"cmd", "removeExt"}, {"name", "vbox host"}, {"version", "1"}},
         false,
         {},
         {},
         {before},
         0,
         0,
         0,
         false,
         "Couldn't verify that module safely — nothing removed."},
        {"no version",
         {{"cmd", "removeExt"}, {"name", "vboxhost"}, {"version", 7}},
         false,
         {},
         {},
         {before},
         0,
         0,
         0,
         false,
         "Couldn't verify that module safely — nothing removed."},
        {"not listed exactly",
         {{"cmd", "removeExt"}, {"name", "vboxhost"}, {"version", "7.0.1"}},
         false,
         {},
         {},
         {before},
         0,
         0,
         1,
         false,
         "That module is no longer present — refreshed the list."},
        {"script removes it",
         vboxhost,
         false,
         {},
         {{true, false, "Done."}},
         {before, after},
         0,
         1,
         1,
         true,
         removed},
        {"script error, yet gone",
         vboxhost,
         false,
         {},
         {{false, false, "modprobe: FATAL: Module vboxhost not found."}},
         {before, after},
         0,
         1,
         1,
         true,
         removed},
        {"script error, still listed",
         vboxhost,
         false,
         {},
         {{false, false, "Error! The module is busy"}},
         {before, before},
         0,
         1,
         1,
         false,
         "Removal didn't complete: Error! The module is busy"},
        {"prompt dismissed", vboxhost, false, {}, {}, {before, before}, 0, 1, 1, false, ""},
        {"helper says ok, still listed",
         vboxhost,
         true,
         {HelperOutcome::ok("removed and unloaded")},
         {},
         {before, before},
         1,
         0,
         1,
         false,
         "DKMS didn't remove vboxhost — removed and unloaded."},
        {"helper refuses",
         vboxhost,
         true,
         {HelperOutcome::failed(helperRefused)},
         {},
         {before, before},
         1,
         0,
         1,
         false,
         std::string("Removal didn't complete: ") + helperRefused},
        {"helper unavailable, script fallback",
         vboxhost,
         true,
         {},
         {{true, false, "Done."}},
         {before, after},
         1,
         1,
         1,
         true,
         removed},
        {"listing fails afterwards",
         vboxhost,
         false,
         {},
         {{true, false, "Done."}},
         {before, unlisted},
         0,
         1,
         1,
         false,
         "Couldn't list the DKMS modules again — check the list before relying on the removal "
         "of vboxhost."},
        {"gone but still loaded",
         {{"cmd", "removeExt"}, {"name", "v4l2loopback"}, {"version", "0.12.7-2~bpo12+1"}},
         false,
         {},
         {{true, false, "Done."}},
         {before, after},
         0,
         1,
         1,
         true,
         "Removed v4l2loopback. Reinstall or repair its owning package to restore that feature. "
         "It stays loaded until you restart."},
    };
    // Each case clears page answers, alerts, helper calls and admin scripts, and alert answer 0
    // confirms the prompt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.page.answers.clear();
        world.alerts.answers = {0};
        world.alerts.shown.clear();
        world.helper.isApproved = c.approved;
        world.helper.answers = c.helper;
        world.helper.calls.clear();
        world.admin.answers = c.admin;
        world.admin.scripts.clear();
        tools.statuses = c.statuses;
        send(c.message);
        EXPECT_EQ(world.helper.calls.size(), c.helperCalls);
        EXPECT_EQ(world.admin.scripts.size(), c.scripts);
        EXPECT_EQ(posted("driversResult").size(), c.panels);
        ASSERT_EQ(posted("maintResult").size(), 1u);
        EXPECT_EQ(posted("maintResult")[0],
                  (json{{"job", "driveraudit"}, {"ok", c.ok}, {"msg", c.msg}}));
        // The exact script is checked only in the vboxhost cases that reached the admin route.
        if (c.message == vboxhost && c.scripts == 1) {
            EXPECT_EQ(world.admin.scripts[0], script);
        }
        // The helper is asked for uninstallSystemExtension with the module's name and version as
        // its arguments.
        if (c.helperCalls == 1) {
            EXPECT_EQ(world.helper.calls[0].path, "uninstallSystemExtension");
            EXPECT_EQ(world.helper.calls[0].args, (std::vector<std::string>{"vboxhost", "7.0.10"}));
        }
        // The panel always comes before the message, and reflects the fresh listing.
        if (c.panels == 1) {
            EXPECT_EQ(world.page.answers.front().callback, "driversResult");
        }
    }
}

}  // namespace
}  // namespace qb
