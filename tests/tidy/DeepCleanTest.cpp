#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "TidyFixture.h"
#include "privileged/AdminShell.h"
#include "support/Fakes.h"
#include "tidy/DeepClean.h"
#include "tidy/DeleteManifest.h"
#include "tidy/TidyActions.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct PathCase {
    const char* path;
    bool allowed;
};

class AdminPathAllowed : public ::testing::TestWithParam<PathCase> {};

TEST_P(AdminPathAllowed, KeepsToTheSystemCachesLogsAndAppLocalizations) {
    const TidyRoots product;  // the shipped folder names
    EXPECT_EQ(adminPathAllowed(GetParam().path, product), GetParam().allowed) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AdminPathAllowed,
    ::testing::Values(
        PathCase{"/Library/Caches/com.vendor.app", true},
        PathCase{"/Library/Caches/com.vendor.app/sub", true}, PathCase{"/Library/Caches", false},
        PathCase{"/Library/Caches/", false}, PathCase{"/Library/Caches/../Preferences/x", false},
        PathCase{"/Library/Caches/x/..", false}, PathCase{"/Library/Logs/DiagnosticReports", true},
        PathCase{"/private/var/log/system.log", true}, PathCase{"/private/var/logs/x", false},
        PathCase{"Library/Caches/relative", false},
        PathCase{"/Applications/Maps.app/Contents/Resources/fr.lproj", true},
        PathCase{"/Applications/Maps.app/Contents/Resources/fr.strings", false},
        PathCase{"/Library/Printers/Acme/Utility.app/Contents/Resources/fr.lproj", false},
        PathCase{"/Library/Application Support/X/fr.lproj", false},
        PathCase{"/Users/me/Library/Caches/x", false}));

TEST(DeepCleanEligible, LeavesRunningApplicationsAlone) {
    const TidyRoots product;
    const auto running = runningNamesFrom({"cupsd", "Maps"});
    EXPECT_FALSE(deepCleanEligible("/Library/Caches/cupsd", product, running));
    EXPECT_FALSE(deepCleanEligible("/Library/Logs/org.cups.cupsd", product, running));
    EXPECT_TRUE(deepCleanEligible("/private/var/log/cupsd", product, running));
    EXPECT_FALSE(
        deepCleanEligible("/Applications/Maps.app/Contents/Resources/fr.lproj", product, running));
    EXPECT_TRUE(
        deepCleanEligible("/Applications/Atlas.app/Contents/Resources/fr.lproj", product, running));
}

TEST(DeepCleanCommands, QuoteTheListFileForTheShell) {
    EXPECT_EQ(quarantineCommand("/tmp/it's/qb-quarantine-7.lst"),
              "/usr/bin/xargs -0 -n 2 /bin/sh -c '/bin/mkdir -p -- \"${2%/*}\" && /bin/mv -n -- "
              "\"$1\" \"$2\"' sh < '/tmp/it'\\''s/qb-quarantine-7.lst'");
    EXPECT_EQ(deleteCommand("/tmp/qb-deep-clean-7.lst"),
              "/usr/bin/xargs -0 /bin/rm -rf < '/tmp/qb-deep-clean-7.lst'");
    EXPECT_EQ(emptyDeleteMeCommand("/Users/Shared/Quenbrix-DeleteMe"),
              "/bin/rm -rf '/Users/Shared/Quenbrix-DeleteMe'/*");
}

std::string listFileOf(const std::string& command) {
    const auto start = command.rfind("< '") + 3;
    return command.substr(start, command.size() - start - 1);
}

class DeepCleanTest : public TidyFixture {
  protected:
    FakeClock clock;
    ShellAdmin shell;
    const TidyRoots fixtureRoots = roots();

    DeepCleanContext context(AdminShell& admin, bool enabled = true) {
        return DeepCleanContext{fixtureRoots, admin, clock, enabled, runningNamesFrom(processes)};
    }
    std::string manifest() const {
        return readFile(home("Library/Logs/quenbrix-tidy-manifest.log"));
    }
};

TEST_F(DeepCleanTest, MovesEligibleItemsAsidePreservingOddNames) {
    const std::vector<std::string> names{"plain", "with space", "quote'\"s", "new\nline",
                                         "caf\xe9"};
    std::vector<std::string> sources;
    for (const auto& name : names) {
        sources.push_back(dir.write("Library/Caches/" + name + "/data", "x"));
        sources.back() = dir / ("Library/Caches/" + name);
    }
    sources.push_back(dir / "Library/Preferences/not-allowed");
    std::string listSeen;
    mode_t listMode = 0;
    shell.before = [&](const std::string& command) {
        struct stat info {};
        ::stat(listFileOf(command).c_str(), &info);
        listMode = info.st_mode & 0777;
        listSeen = readFile(listFileOf(command));
    };

    const auto result = quarantineDeepItems(context(shell), sources, "1769903999");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message,
              "Deep-clean items moved to the delete-me folder (5) — reversible; empty it in "
              "Maintenance to reclaim the space");
    EXPECT_EQ(listMode, 0600u);
    EXPECT_FALSE(std::filesystem::exists(listFileOf(shell.commands.at(0))));
    std::string expectedList;
    for (std::size_t i = 0; i < names.size(); ++i) {
        expectedList +=
            sources[i] + '\0' + fixtureRoots.deleteMe + "/1769903999" + sources[i] + '\0';
    }
    EXPECT_EQ(listSeen, expectedList);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(
            std::filesystem::exists(fixtureRoots.deleteMe + "/1769903999" + sources[i] + "/data"));
        EXPECT_NE(manifest().find(quarantinedLine(
                      clock.now(), sources[i], fixtureRoots.deleteMe + "/1769903999" + sources[i])),
                  std::string::npos);
    }
}

TEST_F(DeepCleanTest, LogsOnlyTheMovesThatHappened) {
    const auto moved = dir.write("Library/Logs/a.log", "x");
    const auto stuck = dir.write("Library/Caches/b/data", "x");
    // A file stands where b's destination folder would go, so its move fails.
    dir.write("DeleteMe/5" + dir.path() + "/Library/Caches", "blocker");

    const auto result = quarantineDeepItems(context(shell), {moved, dir / "Library/Caches/b"}, "5");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Deep clean failed: mv: cannot move");
    const auto log = manifest();
    EXPECT_NE(log.find("\t" + moved + "\t"), std::string::npos);
    EXPECT_EQ(log.find(dir / "Library/Caches/b"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(stuck));
}

TEST_F(DeepCleanTest, ACancelledPromptMovesAndLogsNothing) {
    FakeAdminShell cancelling;  // unscripted: the prompt was dismissed
    const auto item = dir.write("Library/Caches/x/data", "x");
    const auto result = quarantineDeepItems(context(cancelling), {dir / "Library/Caches/x"}, "5");
    EXPECT_EQ(result.message, "Deep clean cancelled.");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(std::filesystem::exists(item));
    EXPECT_FALSE(std::filesystem::exists(home("Library/Logs/quenbrix-tidy-manifest.log")));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

TEST_F(DeepCleanTest, SwitchedOffOrNothingEligibleNeverPrompts) {
    FakeAdminShell admin;
    EXPECT_EQ(quarantineDeepItems(context(admin, false), {dir / "Library/Caches/x"}, "5").message,
              "Deep clean is switched off.");
    EXPECT_EQ(deleteDeepItems(context(admin, false), {dir / "Library/Caches/x"}).message,
              "Deep clean is switched off.");
    EXPECT_EQ(deleteDeepItems(context(admin), {"/etc/passwd"}).message,
              "Nothing eligible for the deep clean.");
    EXPECT_THAT(admin.scripts, IsEmpty());
}

TEST_F(DeepCleanTest, DeleteReportsCountsAndRefusals) {
    const auto one = dir.write("Library/Caches/one/x", "x");
    auto result = deleteDeepItems(context(shell), {dir / "Library/Caches/one"});
    EXPECT_EQ(result.message, "Deep clean removed 1 item");
    EXPECT_FALSE(std::filesystem::exists(one));

    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c"}) {
        dir.write(std::string("private/var/log/") + name, "x");
        paths.push_back(dir / (std::string("private/var/log/") + name));
    }
    paths.push_back(dir / "Library/Caches");
    paths.push_back(dir / "etc/hosts");
    result = deleteDeepItems(context(shell), paths);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Deep clean removed 3 items · 2 refused by the allowlist");
    EXPECT_TRUE(std::filesystem::exists(dir / "Library/Caches"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

class DeepCleanActionTest : public DeepCleanTest {
  protected:
    World world{dir / "home",
                [this](TidyBridge& bridge) { registerTidyActions(bridge, environment()); }};
};

TEST_F(DeepCleanActionTest, TheCleanHandsAdministratorGroupsToOneScript) {
    sizes[dir.makeFolder("Library/Caches/com.vendor.shared")] = 2000000;
    sizes[dir.makeFolder("private/var/log/install")] = 300000;
    world.send({{"cmd", "scan"}, {"admin", true}});
    world.admin.answers.push_back({true, false, "Done."});
    world.alerts.answers.push_back(0);
    world.send({{"cmd", "clean"}, {"ids", {"syscache", "syslogs"}}});

    ASSERT_EQ(world.admin.scripts.size(), 1u);
    EXPECT_TRUE(world.admin.scripts[0].starts_with("/usr/bin/xargs -0 -n 2 /bin/sh -c "));
    const auto result = world.page.payloads("cleanResult").back();
    // The fake moved nothing, so nothing is logged as quarantined.
    EXPECT_EQ(result["adminMsg"],
              "Deep-clean items moved to the delete-me folder (2) — reversible; empty it in "
              "Maintenance to reclaim the space");
    EXPECT_EQ(readFile(home("Library/Logs/quenbrix-tidy-manifest.log")).find("QUARANTINED"),
              std::string::npos);
}

}  // namespace
}  // namespace qb::test
