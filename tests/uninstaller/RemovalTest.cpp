/*
 * Tests removeApps and its helpers: the parser for apt-get simulation output, package-name
 * validation, the uninstallAllowed allowlist and the summary toast text. The Removal fixture
 * builds a RemovalContext from fakes: ShellAdmin really runs the administrator command line with
 * the test's rights, ScriptedRunning counts down how long an app keeps running, every size query
 * answers 4096, sleeps are counted, and a path counts as root-owned only when it is listed in
 * rootOwned. Each removeApps call appends to a manifest file that the tests read back: a header
 * line per run, then one tab-separated line per item with its outcome, operation, size and path.
 * Packages go to their manager, local files to the fake Trash, and root-owned items to the helper
 * or, when the helper is unavailable, an administrator script.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "manifest/DeleteManifest.h"
#include "support/Fakes.h"
#include "support/TempDir.h"
#include "uninstaller/Removal.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs the administrator command line with the test's own rights, so what a
// script would do as root really happens in the fixture.
class ShellAdmin final : public AdminShell {
  public:
    // Each command line passed in, kept in call order, so tests can check what would have run as
    // root.
    std::vector<std::string> scripts;
    bool cancel = false;
    // Runs while the prompt counts as open, before the cancel check, so a test can change the file
    // system between the prompt being shown and the script running.
    std::function<void()> whilePromptIsOpen;
    AdminOutcome runAdminScript(const std::string& command) override {
        scripts.push_back(command);
        if (whilePromptIsOpen) whilePromptIsOpen();
        // A cancelled prompt runs nothing and reports cancellation through the middle flag.
        if (cancel) return {false, true, "Cancelled."};
        const int status = std::system(("/bin/sh -c " + shellQuote(command)).c_str());
        return status == 0 ? AdminOutcome{true, false, "Done."}
                           : AdminOutcome{false, false, "The command failed."};
    }
};

class ScriptedRunning final : public RunningApps {
  public:
    // A missing name or a count of 0 means not running. A positive count is decremented on each
    // check, so 3 answers running three times. A negative count is never decremented, so that app
    // never quits.
    std::map<std::string, int> runningFor;  // name → checks it still answers "running"
    std::vector<std::string> askedToQuit;
    bool isRunning(const AppInfo& app) override {
        auto it = runningFor.find(app.name);
        if (it == runningFor.end() || it->second == 0) return false;
        if (it->second > 0) --it->second;
        return true;
    }
    bool askToQuit(const AppInfo& app) override {
        askedToQuit.push_back(app.name);
        return true;
    }
};

// Wraps apt-get output as status, stdout and stderr, with the last flag false, and parses it.
AptPreview preview(const std::string& out, int status = 0, const std::string& err = "") {
    return parseAptSimulation({status, out, err, false});
}

// Removed names and essential names come from separate blocks of the output. A failed run takes
// its message from stderr, with the "E: " prefix and the trailing newline removed.
TEST(AptSimulation, ListsEveryRemovalAndTheEssentialOnes) {
    const auto plain = preview(
        "NOTE: This is only a simulation!\n      apt-get needs root privileges for real "
        "execution.\n"
        "The following packages will be REMOVED:\n  editor editor-data\n"
        "0 upgraded, 0 newly installed, 2 to remove and 0 not upgraded.\n"
        "Remv editor [2.1-3]\nRemv editor-data [2.1-3]\n");
    EXPECT_TRUE(plain.ok);
    EXPECT_THAT(plain.removed, ElementsAre("editor", "editor-data"));
    EXPECT_THAT(plain.essential, IsEmpty());

    const auto essential = preview(
        "The following packages will be REMOVED:\n  coreutils\n"
        "WARNING: The following essential packages will be removed.\n"
        "This should NOT be done unless you know exactly what you are doing!\n  coreutils\n"
        "0 upgraded, 0 newly installed, 1 to remove and 0 not upgraded.\nRemv coreutils [9.1-1]\n");
    EXPECT_THAT(essential.essential, ElementsAre("coreutils"));

    const auto missing = preview("", 100, "E: Unable to locate package nothing\n");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "Unable to locate package nothing");
}

// A leading dash would be read as an option and shell characters could break out of the quoted
// script, so both are rejected. A flatpak ID needs at least three dotted parts, and a local app
// never has a valid package name.
TEST(PackageNames, OnlyWhatThePackageManagersAccept) {
    EXPECT_TRUE(validPackageName("apt", "libfoo2:amd64"));
    EXPECT_TRUE(validPackageName("apt", "g++-12"));
    EXPECT_FALSE(validPackageName("apt", "-y"));
    EXPECT_FALSE(validPackageName("apt", "foo; rm -rf /"));
    EXPECT_TRUE(validPackageName("snap", "chat_beta"));
    EXPECT_FALSE(validPackageName("snap", "--purge"));
    EXPECT_TRUE(validPackageName("flatpak", "org.example.Paint"));
    EXPECT_FALSE(validPackageName("flatpak", "org.example"));
    EXPECT_FALSE(validPackageName("local", "anything"));
}

// Allowed are a direct child of /opt but not /opt itself, a deeper path or a path through "..",
// items in the user's Applications folder, entries in /usr/local/share/applications but not
// /usr/share, and one folder inside ~/.config other than dconf.
TEST(UninstallAllowed, KeepsAdministratorMovesToAppFoldersAndData) {
    const std::string home = "/home/me";
    const auto roots = productDataRoots(home);
    for (const auto& [path, ok] : std::vector<std::pair<std::string, bool>>{
             {"/opt/tool", true},
             {"/opt/tool/bin", false},
             {"/opt", false},
             {"/opt/", false},
             {"/opt/../etc", false},
             {"/home/me/Applications/Ed.AppImage", true},
             {"/usr/local/share/applications/tool.desktop", true},
             {"/usr/share/applications/tool.desktop", false},
             {"/home/me/.config/tool", true},
             {"/home/me/.config", false},
             {"/home/me/.config/dconf", false},
             {"/etc/passwd", false}}) {
        EXPECT_EQ(uninstallAllowed(path, home, roots), ok) << path;
    }
}

class Removal : public ::testing::Test {
  protected:
    // Builds the context once per test from the fields below; the lambdas capture this, so tests
    // can change sleeps and rootOwned after construction.
    Removal() {
        trash.folder = dir.makeFolder("fake-trash");
        context = std::make_unique<RemovalContext>(RemovalContext{
            dir.path(), dir / ".local/share", ::getuid(), ::getgid(), productDataRoots(dir.path()),
            tools, admin, helper, trash, alerts, clock, running,
            [](const std::string&) { return std::int64_t{4096}; },
            [this](std::chrono::milliseconds) { ++sleeps; },
            [this](const std::string& path) {
                return std::find(rootOwned.begin(), rootOwned.end(), path) != rootOwned.end();
            }});
        context->manifest = dir / "state/tidy-manifest.log";
    }
    // The path is the first file, so files must not be empty.
    AppInfo local(const std::string& name, std::vector<std::string> files) {
        AppInfo app;
        app.name = name;
        app.path = files.front();
        app.source = "local";
        app.files = std::move(files);
        return app;
    }
    // Installation "user" makes flatpak uninstall take --user.
    AppInfo packaged(const std::string& source, const std::string& package) {
        AppInfo app;
        app.name = package;
        app.path = "/usr/share/applications/" + package + ".desktop";
        app.source = source;
        app.package = package;
        app.installation = "user";
        return app;
    }
    // Reads the manifest back, skipping blank lines.
    std::vector<std::string> manifest() {
        std::vector<std::string> lines;
        std::istringstream text(readFile(context->manifest));
        for (std::string line; std::getline(text, line);) {
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }
    TempDir dir;
    FakeToolRunner tools;
    ShellAdmin admin;
    FakeHelper helper;
    FakeTrash trash;
    FakeAlerts alerts;
    FakeClock clock;
    ScriptedRunning running;
    std::vector<std::string> rootOwned;
    int sleeps = 0;
    std::unique_ptr<RemovalContext> context;
};

// The flatpak is uninstalled without --delete-data, and its data folder goes to the fake Trash
// instead. Bytes are 4096 because only the trashed folder is counted, while the package's own line
// logs size 0 and its ref.
TEST_F(Removal, PackagesGoThroughTheirManagerAndAreLoggedAsDeleted) {
    auto paint = packaged("flatpak", "org.example.Paint");
    paint.flatpakRef = "app/org.example.Paint/x86_64/stable";
    tools.record("/usr/bin/flatpak",
                 {"uninstall", "--user", "-y", "--noninteractive", "org.example.Paint"}, {});
    const auto data = dir.makeFolder(".var/app/org.example.Paint");
    const auto report = removeApps(*context, {{paint, {data}}});
    EXPECT_EQ(report.appsRemoved, 1);
    EXPECT_EQ(report.bytes, 4096);
    EXPECT_THAT(trash.trashed, ElementsAre(data));
    const auto lines = manifest();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "=== 2026-01-31T23:59:59Z  Uninstall · org.example.Paint.desktop ===");
    EXPECT_EQ(lines[1],
              "2026-01-31T23:59:59Z\tDELETED\tuninstall-package\t0\tflatpak:app/org.example.Paint/"
              "x86_64/stable");
    EXPECT_THAT(lines[2], HasSubstr("\tTRASHED\tuninstall\t4096\t" + data + "\t→\t"));
    for (const auto& call : tools.calls) {
        EXPECT_THAT(call.args, ::testing::Not(::testing::Contains("--delete-data")));
    }
}

// apt and snap each get one prompt, with the package name single-quoted and apt made
// noninteractive with a lock timeout. Cancelling both leaves two items counted as no password
// given.
TEST_F(Removal, AptAndSnapUseThePromptAndNeverPurge) {
    admin.cancel = true;
    const auto report =
        removeApps(*context, {{packaged("apt", "editor"), {}}, {packaged("snap", "chat"), {}}});
    EXPECT_THAT(
        admin.scripts,
        ElementsAre("DEBIAN_FRONTEND=noninteractive /usr/bin/apt-get -o DPkg::Lock::Timeout=120 "
                    "remove -y -- 'editor'",
                    "/usr/bin/snap remove 'chat'"));
    EXPECT_EQ(report.appsRemoved, 0);
    EXPECT_EQ(report.leftNoPassword, 2);
    EXPECT_EQ(
        removalToast({{packaged("apt", "editor"), {}}, {packaged("snap", "chat"), {}}}, report),
        "Couldn't remove 2 apps · 2 items left alone (no password given)");
    for (const auto& script : admin.scripts) EXPECT_EQ(script.find("purge"), std::string::npos);
}

// The missing AppImage is skipped without a line, so the manifest holds just the header and one
// TRASHED line, and the 4096 bytes show as 4 KB.
TEST_F(Removal, LocalFilesGoToTheTrashAndVanishedItemsAreNeitherMovedNorLogged) {
    const auto entry = dir.write(".local/share/applications/ed.desktop", "x");
    const auto app = local("Ed", {entry, dir / "Applications/gone.AppImage"});
    const auto report = removeApps(*context, {{app, {}}});
    EXPECT_THAT(trash.trashed, ElementsAre(entry));
    EXPECT_EQ(report.appsRemoved, 1);
    EXPECT_THAT(admin.scripts, IsEmpty());
    EXPECT_THAT(alerts.shown, IsEmpty());
    EXPECT_EQ(manifest().size(), 2u);
    EXPECT_EQ(removalToast({{app, {}}}, report), "Moved “Ed” to the Trash — 4 KB reclaimable");
}

// The item is not root-owned, so a Trash failure is logged as FAILED with no prompt.
TEST_F(Removal, NothingMovedSaysSo) {
    const auto entry = dir.write("apps/ed.desktop", "x");
    trash.failFor = {entry};
    const auto app = local("Ed", {entry});
    const auto report = removeApps(*context, {{app, {}}});
    EXPECT_EQ(report.appsRemoved, 0);
    EXPECT_EQ(removalToast({{app, {}}}, report),
              "Couldn't move “Ed” to the Trash · 1 item the system wouldn't move");
    EXPECT_THAT(manifest().back(), HasSubstr("\tFAILED\tuninstall\t4096\t" + entry));
}

// A never-quitting app is asked once and waited on for 30 sleeps, then both its items stay and
// count as left running. In the second run it quits after three checks, so the wait ends early and
// both items reach the Trash.
TEST_F(Removal, AppsStillRunningAfterTheWaitAreLeftAlone) {
    const auto entry = dir.write(".local/share/applications/ed.desktop", "x");
    const auto data = dir.makeFolder(".config/ed");
    running.runningFor["Ed"] = -1;  // never quits
    const auto report = removeApps(*context, {{local("Ed", {entry}), {data}}});
    EXPECT_THAT(running.askedToQuit, ElementsAre("Ed"));
    EXPECT_EQ(sleeps, 30);
    EXPECT_THAT(trash.trashed, IsEmpty());
    EXPECT_EQ(report.leftRunning, 2);
    EXPECT_THAT(manifest().back(),
                HasSubstr("\tFAILED\tuninstall\t4096\t" + data + "\tstill running"));

    running.runningFor["Ed"] = 3;  // quits while we wait
    sleeps = 0;
    removeApps(*context, {{local("Ed", {entry}), {data}}});
    EXPECT_LT(sleeps, 30);
    EXPECT_THAT(trash.trashed, ElementsAre(entry, data));
}

// Alert answer 0 means Continue. The helper is approved but refuses, and that refusal ends the
// attempt: no administrator script follows, and the item counts as refused.
TEST_F(Removal, RootOwnedItemsGoToTheHelperAndARefusalIsFinal) {
    const auto opt = dir.makeFolder("opt-tool");
    rootOwned = {opt};
    trash.failFor = {opt};
    helper.isApproved = true;
    helper.answers = {HelperOutcome::failed("that path is outside what this helper may remove")};
    alerts.answers = {0};
    const auto report = removeApps(*context, {{local("Tool", {opt}), {}}});
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "“opt-tool” needs your admin password");
    EXPECT_THAT(alerts.shown[0].informative, HasSubstr("the approved Quenbrix helper moves it"));
    EXPECT_THAT(alerts.shown[0].buttons, ElementsAre("Continue", "Skip"));
    EXPECT_THAT(admin.scripts, IsEmpty());  // no second try as root after a refusal
    EXPECT_EQ(report.leftRefused, 1);
    EXPECT_THAT(manifest().back(), HasSubstr("\tFAILED\tuninstall-admin\t4096\t" + opt));
}

// With the helper unavailable, one script moves everything from inside the Trash files folder
// using mv -n. The app file takes "Tool.AppImage 1" because the older item holds the plain name,
// and the data folder of the same name takes "Tool.AppImage 2". The folder outside the allowlist
// is refused with size 0 and stays in place.
TEST_F(Removal, WithoutTheHelperThePromptMovesToAFreeNameAndNeverOverwrites) {
    // Two items named alike, and the Trash already holding one of that name.
    const auto first = dir.write("Applications/Tool.AppImage", "new");
    const auto data = dir.makeFolder(".config/Tool.AppImage");
    const auto outside = dir.makeFolder("elsewhere/tool");
    dir.write(".local/share/Trash/files/Tool.AppImage", "older");
    rootOwned = {first, data, outside};
    trash.failFor = rootOwned;
    helper.answers = {HelperOutcome::unavailable("not installed")};
    alerts.answers = {0};
    const auto report = removeApps(*context, {{local("Tool", {first, outside}), {data}}});
    ASSERT_EQ(admin.scripts.size(), 1u);
    EXPECT_THAT(admin.scripts[0],
                HasSubstr("cd -P -- '" + (dir / ".local/share/Trash/files") + "' && "));
    EXPECT_THAT(admin.scripts[0],
                HasSubstr("/bin/mv -n -T -- '" + first + "' './Tool.AppImage 1'"));
    EXPECT_EQ(readFile(dir / ".local/share/Trash/files/Tool.AppImage"), "older");
    EXPECT_EQ(readFile(dir / ".local/share/Trash/files/Tool.AppImage 1"), "new");
    EXPECT_TRUE(exists(dir / ".local/share/Trash/files/Tool.AppImage 2"));
    EXPECT_TRUE(exists(dir / ".local/share/Trash/info/Tool.AppImage 1.trashinfo"));
    EXPECT_TRUE(exists(outside));
    EXPECT_EQ(report.leftRefused, 1);
    const auto lines = manifest();
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr(
                           "\tREFUSED\tuninstall-admin-outside-allowlist\t0\t" + outside)));
    EXPECT_THAT(lines, ::testing::Contains(
                           HasSubstr("\tTRASHED\tuninstall-admin\t4096\t" + first + "\t→\t" +
                                     (dir / ".local/share/Trash/files/Tool.AppImage 1"))));
}

// While the prompt is open, the Trash files folder is replaced by a link to a folder owned by uid
// 65534. The script must not move the item through that link: it stays, and the move is logged as
// FAILED.
TEST_F(Removal, ATrashSwappedForALinkWhileThePromptIsOpenLeadsRootNowhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
    const auto item = dir.write("Applications/Tool.AppImage", "x");
    const auto system = dir.makeFolder("system-folder");
    ASSERT_EQ(::chown(system.c_str(), 65534, 65534), 0);
    rootOwned = {item};
    trash.failFor = rootOwned;
    alerts.answers = {0};
    admin.whilePromptIsOpen = [&] {
        const auto files = dir / ".local/share/Trash/files";
        ASSERT_EQ(::rename(files.c_str(), (files + ".kept").c_str()), 0);
        ASSERT_EQ(::symlink(system.c_str(), files.c_str()), 0);
    };
    const auto report = removeApps(*context, {{local("Tool", {item}), {}}});
    EXPECT_TRUE(exists(item));
    EXPECT_FALSE(exists(system + "/Tool.AppImage"));
    EXPECT_EQ(report.leftRefused, 1);
    EXPECT_THAT(manifest().back(), HasSubstr("\tFAILED\tuninstall-admin\t4096\t" + item));
}

// A dismissed prompt leaves only the run header and writes no trashinfo file, and the item counts
// as left with no password given.
TEST_F(Removal, ADismissedPromptLogsNothingAndCountsTheItemsAsLeftAlone) {
    const auto item = dir.write("Applications/Tool.AppImage", "x");
    rootOwned = {item};
    trash.failFor = rootOwned;
    alerts.answers = {0};
    admin.cancel = true;
    const auto report = removeApps(*context, {{local("Tool", {item}), {}}});
    EXPECT_EQ(report.leftNoPassword, 1);
    EXPECT_EQ(manifest().size(), 1u);  // the run header only
    EXPECT_FALSE(exists(dir / ".local/share/Trash/info/Tool.AppImage.trashinfo"));
    EXPECT_EQ(removalToast({{local("Tool", {item}), {}}}, report),
              "Couldn't move “Tool” to the Trash · 1 item left alone (no password given)");
}

}  // namespace
}  // namespace qb::test
