// One real removal through apt of a tiny package this test builds and installs
// itself. It runs only as root on a machine with apt (as CI does) and touches
// no package but its own.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>

#include "manifest/DeleteManifest.h"
#include "platform/AdminShell.h"
#include "privileged/SpawnToolRunner.h"
#include "support/Fakes.h"
#include "support/TempDir.h"
#include "uninstaller/Removal.h"

namespace qb::test {
namespace {

// Both values must match the control file written below and the purge in TearDown; the entry path
// is where the package puts its desktop file.
constexpr const char* kPackage = "qbfixture-notes";
constexpr const char* kEntry = "/usr/share/applications/qbfixture-notes.desktop";

// As root the administrator prompt has nothing to ask: the script runs directly.
class RootShell final : public AdminShell {
  public:
    // Runs the command line through sh with all output discarded, and reports failure on any
    // nonzero exit status. The middle flag always stays false, which is the flag the removal
    // tests' ShellAdmin sets only on a cancelled prompt.
    AdminOutcome runAdminScript(const std::string& command) override {
        const int status =
            std::system(("/bin/sh -c " + shellQuote(command) + " >/dev/null 2>&1").c_str());
        return status == 0 ? AdminOutcome{true, false, "Done."}
                           : AdminOutcome{false, false, "failed"};
    }
};

// Since no app ever counts as running, removeApps never asks an app to quit or waits for one.
class NothingRuns final : public RunningApps {
  public:
    bool isRunning(const AppInfo&) override { return false; }
    bool askToQuit(const AppInfo&) override { return false; }
};

// The format string has no newline, so the output equals the Status field exactly; anything short
// of a fully installed package, or a dpkg-query that fails to start, gives false.
bool installed(ToolRunner& tools) {
    const auto result = tools.runTool("/usr/bin/dpkg-query", {"-W", "-f=${Status}", kPackage});
    return result && result->out == "install ok installed";
}

class RealApt : public ::testing::Test {
  protected:
    // Installing and removing a real package needs root and both tools, so on any other machine
    // the test is skipped instead of failing.
    void SetUp() override {
        if (::geteuid() != 0 || ::access("/usr/bin/dpkg-deb", X_OK) != 0 ||
            ::access("/usr/bin/apt-get", X_OK) != 0) {
            GTEST_SKIP() << "needs root and apt";
        }
    }
    // If a failed assertion left the package installed, it is purged here; the result is ignored.
    void TearDown() override {
        if (::geteuid() == 0 && installed(tools)) {
            (void)tools.runTool("/usr/bin/dpkg", {"--purge", kPackage});  // best effort
        }
    }
    SpawnToolRunner tools;
};

TEST_F(RealApt, ATestPackageIsListedPreviewedAndRemovedThroughApt) {
    TempDir dir;
    dir.write(
        "pkg/DEBIAN/control",
        std::string("Package: ") + kPackage +
            "\nVersion: 1.0-1\nArchitecture: all\nMaintainer: Quenbrix tests <tests@invalid>\n"
            "Description: fixture for the uninstaller tests\n");
    dir.write(std::string("pkg") + kEntry,
              "[Desktop Entry]\nType=Application\nName=QB Fixture Notes\nExec=true\n");
    // apt-get may wait up to 120 seconds for the dpkg lock, so the install gets a 240-second limit
    // instead of the runner's default.
    ToolOptions slow;
    slow.timeLimit = std::chrono::seconds(240);
    // --root-owner-group marks every file in the package as owned by root, even though the tree
    // was written by the test.
    const auto built = tools.runTool(
        "/usr/bin/dpkg-deb", {"--root-owner-group", "--build", dir / "pkg", dir / "fixture.deb"});
    ASSERT_TRUE(built && built->status == 0) << (built ? built->err : "dpkg-deb didn't start");
    const auto added = tools.runTool("/usr/bin/apt-get",
                                     {"-o", "DPkg::Lock::Timeout=120", "install", "-y",
                                      "--no-install-recommends", dir / "fixture.deb"},
                                     slow);
    ASSERT_TRUE(added && added->status == 0)
        << (added ? added->out + added->err : "apt-get didn't start");
    ASSERT_TRUE(installed(tools));

    // Only the real system applications folder is scanned, with home inside the temp folder, so
    // the fixture is picked out among the machine's own entries by its package name.
    InventoryRoots roots;
    roots.home = dir.path();
    roots.entries = {{"/usr/share/applications", InventoryRoots::Kind::system}};
    const auto apps = installedApps(roots, tools);
    const auto app = std::find_if(apps.begin(), apps.end(),
                                  [](const AppInfo& a) { return a.package == kPackage; });
    ASSERT_NE(app, apps.end());
    EXPECT_EQ(app->source, "apt");
    EXPECT_EQ(app->version, "1.0-1");
    EXPECT_EQ(app->name, "QB Fixture Notes");

    // The apt simulation must list this package alone and no essential package before the real
    // removal runs.
    const auto preview = previewAptRemoval(tools, kPackage);
    ASSERT_TRUE(preview.ok) << preview.error;
    EXPECT_THAT(preview.removed, ::testing::ElementsAre(kPackage));
    EXPECT_THAT(preview.essential, ::testing::IsEmpty());

    RootShell admin;
    FakeHelper helper;
    FakeTrash trash;
    FakeAlerts alerts;
    FakeClock clock;
    NothingRuns running;
    // uid and gid are 0, every size query answers 0, and the sleep function returns at once.
    RemovalContext context{dir.path(),
                           dir / ".local/share",
                           0,
                           0,
                           productDataRoots(dir.path()),
                           tools,
                           admin,
                           helper,
                           trash,
                           alerts,
                           clock,
                           running,
                           [](const std::string&) { return std::int64_t{0}; },
                           [](std::chrono::milliseconds) {}};
    context.manifest = dir / "tidy-manifest.log";
    // Removal runs through RootShell. The desktop entry belongs to the package, so nothing goes to
    // the fake Trash, and the manifest logs the package as DELETED with size 0.
    const auto report = removeApps(context, {{*app, {}}});
    EXPECT_EQ(report.appsRemoved, 1);
    EXPECT_FALSE(installed(tools));
    EXPECT_FALSE(exists(kEntry));
    EXPECT_THAT(trash.trashed, ::testing::IsEmpty());
    EXPECT_THAT(
        readFile(context.manifest),
        ::testing::HasSubstr(std::string("\tDELETED\tuninstall-package\t0\tapt:") + kPackage));
}

}  // namespace
}  // namespace qb::test
