/*
 * Tests the Homebrew side of updates. It covers the name and version rules, parsers for `brew
 * outdated --json=v2` and `brew list --versions`, and locating the brew binary. The upgrade and
 * rollback flows run through a BrewContext made of a fake runner, a fake clock, a brew path and a
 * rollback-record path. upgradeBrew writes the formulae that moved to a new version into that
 * record. rollbackBrew reads it back, deletes new kegs under the Cellar that `brew --cellar`
 * reports, relinks and removes the record, so a second rollback finds nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "panels/updates/Brew.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb::updates {
namespace {

using test::FakeClock;
using test::FakeToolRunner;
using test::TempDir;

constexpr const char* kBrew = "/home/linuxbrew/.linuxbrew/bin/brew";

TEST(BrewNames, PackageNameRule) {
    // Accepted names may contain @, +, _ and dots and have up to three slash-separated parts.
    // Rejected ones have spaces, quotes or shell characters, a leading dash or slash, empty or dot
    // segments, a trailing slash, or four parts.
    for (const char* good : {"wget", "python@3.12", "openssl@3", "gtk+3", "user/tap/tool",
                             "homebrew/core/node", "libfoo_2.0"})
        EXPECT_TRUE(isPackageName(good)) << good;
    for (const char* bad : {"", "a b", "it's", "-rf", ".", "..", "user/../tool", "user/./tool",
                            "/abs", "tap/", "a//b", "a/b/c/d", "na;me", "x\"y"})
        EXPECT_FALSE(isPackageName(bad)) << bad;
    // brew's output is not ours to bound: a huge name is judged without running out of stack.
    const std::string huge(300000, 'a');
    // The 300000-character inputs check that the rule runs without deep recursion; the second
    // input fails only on its final '!'.
    EXPECT_TRUE(isPackageName(huge));
    EXPECT_FALSE(isPackageName(huge + "/" + huge + "!"));
    EXPECT_TRUE(isVersionText("3.12.1_1"));
    EXPECT_FALSE(isVersionText("1/../2"));
}

TEST(BrewParsers, OutdatedFromTheFirstBraceAndListVersions) {
    // Warnings before the first '{' are skipped and an entry without a name is dropped. The last
    // of installed_versions is taken as installed, or empty when that list is empty.
    const auto outdated = parseBrewOutdated(R"json(Warning: some formulae are pinned
==> Auto-updated Homebrew!
{"formulae": [{"name": "python@3.12", "installed_versions": ["3.12.1", "3.12.2"],
               "current_version": "3.12.4", "pinned": false},
              {"name": "user/tap/tool", "installed_versions": [], "current_version": "2"},
              {"installed_versions": ["1"]}],
 "casks": []})json");
    ASSERT_TRUE(outdated);
    ASSERT_EQ(outdated->formulae.size(), 2u);
    EXPECT_EQ(outdated->formulae[0].installed, "3.12.2") << "the newest installed version";
    EXPECT_EQ(outdated->formulae[0].current, "3.12.4");
    EXPECT_EQ(outdated->formulae[1].installed, "");
    EXPECT_TRUE(outdated->casks.empty());
    // Empty text, non-JSON, a bare brace and JSON without formulae all give an empty optional.
    for (const char* bad : {"", "Error: no network", "{", "{\"other\": 1}"})
        EXPECT_FALSE(parseBrewOutdated(bad)) << bad;

    // Only the first line counts: the words after its name are the installed versions.
    EXPECT_EQ(parseListVersions("wget 1.21.3 1.21.4\nignored 9\n"),
              (std::vector<std::string>{"1.21.3", "1.21.4"}));
    EXPECT_TRUE(parseListVersions("").empty());
}

TEST(BrewLocation, LinuxPrefixesInOrder) {
    TempDir dir;
    const auto shared = dir.write("linuxbrew/bin/brew", "#!/bin/sh\n");
    const auto own = dir.write("home/.linuxbrew/bin/brew", "#!/bin/sh\n");
    // Candidates come in a fixed order: the shared prefix first, then the prefix under the given
    // home folder.
    EXPECT_EQ(brewCandidates("/home/ana"),
              (std::vector<std::string>{"/home/linuxbrew/.linuxbrew/bin/brew",
                                        "/home/ana/.linuxbrew/bin/brew"}));
    // findBrew takes the first candidate that is an executable file, so the shared one wins once
    // both are executable, and a folder never qualifies.
    EXPECT_FALSE(findBrew({shared, own})) << "not executable yet";
    ::chmod(own.c_str(), 0755);
    EXPECT_EQ(findBrew({shared, own}), own);
    ::chmod(shared.c_str(), 0755);
    EXPECT_EQ(findBrew({shared, own}), shared);
    EXPECT_FALSE(findBrew({dir.path()})) << "a folder is not a program";
}

class BrewFlows : public ::testing::Test {
  protected:
    // The record path lies inside the temporary folder. This initializer relies on dir being
    // declared before record.
    BrewFlows() : record(dir / "state/quenbrix/brew-rollback.json") {}
    // Every call builds a new context over the same runner, clock and record, so state carries
    // across calls within one test.
    BrewContext context() { return {tools, clock, std::string(kBrew), record}; }
    void outdated(const std::string& json) {
        tools.record(kBrew, {"outdated", "--json=v2"}, {0, json, ""});
    }
    void versions(const std::string& name, const std::string& line) {
        tools.record(kBrew, {"list", "--versions", name}, {0, line, ""});
    }
    // Returns the first logged brew call whose first argument matches, or null if brew never ran
    // that way.
    const test::ToolCall* callTo(const std::string& first) const {
        for (const auto& call : tools.calls)
            if (!call.args.empty() && call.args[0] == first) return &call;
        return nullptr;
    }
    TempDir dir;
    std::string record;
    FakeToolRunner tools;
    FakeClock clock;
};

constexpr const char* kTwoOutdated = R"json({"formulae": [
  {"name": "python@3.12", "installed_versions": ["3.12.2"], "current_version": "3.12.4"},
  {"name": "user/tap/tool", "installed_versions": ["1.0"], "current_version": "1.1"}],
  "casks": []})json";

TEST_F(BrewFlows, UpgradeKeepsAtAndTapNames) {
    outdated(kTwoOutdated);
    // recordAny answers every brew call not otherwise recorded with success, including the upgrade
    // and any version listings.
    tools.recordAny(kBrew, {0, "", ""});
    // Names that fail isPackageName are dropped before the upgrade; the rest keep their @ and tap
    // slashes, in the order given.
    EXPECT_EQ(upgradeBrew(context(), {"python@3.12", "user/tap/tool", "bad name", "../x"}).text,
              "Updated 2 packages.");
    const auto* upgrade = callTo("upgrade");
    ASSERT_TRUE(upgrade);
    EXPECT_EQ(upgrade->args, (std::vector<std::string>{"upgrade", "python@3.12", "user/tap/tool"}));
    // The upgrade runs with install cleanup, auto-update and environment hints turned off, passed
    // in exactly this order.
    EXPECT_EQ(upgrade->options.environment,
              (std::vector<std::string>{"HOMEBREW_NO_INSTALL_CLEANUP=1",
                                        "HOMEBREW_NO_AUTO_UPDATE=1", "HOMEBREW_NO_ENV_HINTS=1"}));
}

TEST_F(BrewFlows, NamesThatAllFailTheRuleUpdateNothing) {
    outdated(kTwoOutdated);
    // When no requested name is both valid and outdated, brew upgrade never runs, since an upgrade
    // without names would cover every package.
    EXPECT_EQ(upgradeBrew(context(), {"bad name", "a;b", ""}).text, "Nothing to update.");
    EXPECT_FALSE(callTo("upgrade")) << "never everything instead";
    EXPECT_EQ(upgradeBrew(context(), {"not-outdated"}).text, "Nothing to update.");
    EXPECT_FALSE(callTo("upgrade"));
}

TEST_F(BrewFlows, UnreadableOutdatedIsSaid) {
    // Exit 1 with non-JSON output makes both the upgrade and the health check report unreadable
    // output, and no upgrade is attempted.
    tools.record(kBrew, {"outdated", "--json=v2"}, {1, "Error: Permission denied\n", ""});
    EXPECT_EQ(upgradeBrew(context(), {}).text, "Couldn't read brew's output");
    EXPECT_FALSE(callTo("upgrade"));
    const auto health = checkBrewOutdated(context());
    EXPECT_EQ(health.status, HealthStatus::error);
    EXPECT_EQ(health.headline, "Couldn't read brew's output");
}

TEST_F(BrewFlows, RecordsOnlyFormulaeWithBothVersionsInstalled) {
    // The upgrade exits 1, yet the versions are still listed again afterwards. Only the tool shows
    // both its old and new version, so it alone is recorded, stamped with the fake clock's time.
    outdated(kTwoOutdated);
    tools.record(kBrew, {"upgrade", "python@3.12", "user/tap/tool"}, {1, "", ""});
    versions("python@3.12", "python@3.12 3.12.2\n");  // its upgrade failed
    versions("user/tap/tool", "tool 1.0 1.1\n");
    const auto failed = upgradeBrew(context(), {});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "Some updates failed — see Homebrew for details.");
    const auto saved = decodeRecord(test::readFile(record));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->formulae.size(), 1u);
    EXPECT_EQ(saved->formulae[0].name, "user/tap/tool");
    EXPECT_EQ(saved->formulae[0].oldVersion, "1.0");
    EXPECT_EQ(saved->formulae[0].newVersion, "1.1");
    EXPECT_DOUBLE_EQ(saved->when, 1769903999.0);
    EXPECT_TRUE(rollbackAvailable(record));
}

class BrewRollback : public BrewFlows {
  protected:
    // Writes a record stamped 1.0 with the given formulae and casks, and points `brew --cellar` at
    // a new Cellar folder in the temporary folder.
    void recorded(std::vector<FormulaSnap> formulae, std::vector<std::string> casks = {}) {
        dir.write("state/quenbrix/brew-rollback.json",
                  encodeRecord({1.0, std::move(formulae), std::move(casks)}));
        cellar = dir.makeFolder("Cellar");
        tools.record(kBrew, {"--cellar"}, {0, cellar + "\n", ""});
    }
    // Creates Cellar/name/version holding one file; for a tap formula the caller passes the short
    // name, as the kegs use it.
    std::string keg(const std::string& name, const std::string& version) {
        return dir.write("Cellar/" + name + "/" + version + "/bin/" + name, "x");
    }
    std::string cellar;
};

TEST_F(BrewRollback, RemovesTheNewKegAndRelinks) {
    // Deleting the 1.1 keg and then running unlink and link --overwrite restores 1.0; success also
    // deletes the record.
    recorded({{"user/tap/tool", "1.0", "1.1"}});
    keg("tool", "1.0");
    keg("tool", "1.1");
    versions("user/tap/tool", "tool 1.0 1.1\n");
    tools.record(kBrew, {"unlink", "user/tap/tool"}, {0, "", ""});
    tools.record(kBrew, {"link", "--overwrite", "user/tap/tool"}, {0, "", ""});
    const auto result = rollbackBrew(context());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, "Rolled back 1 package.");
    EXPECT_FALSE(test::exists(cellar + "/tool/1.1"));
    EXPECT_TRUE(test::exists(cellar + "/tool/1.0"));
    EXPECT_FALSE(test::exists(record));
    EXPECT_EQ(rollbackBrew(context()).text, "There's no recent update to roll back.");
}

TEST_F(BrewRollback, FailedLinkIsNotRolledBack) {
    // wget's link fails, so the message names the command to finish it by hand. jq's 1.6 no longer
    // appears in list --versions, so jq counts as already cleaned up and nothing is rolled back.
    recorded({{"wget", "1.21.3", "1.21.4"}, {"jq", "1.6", "1.7"}});
    keg("wget", "1.21.4");
    versions("wget", "wget 1.21.3 1.21.4\n");
    versions("jq", "jq 1.7\n");  // the old version is gone
    tools.record(kBrew, {"unlink", "wget"}, {0, "", ""});
    tools.record(kBrew, {"link", "--overwrite", "wget"},
                 {1, "", "Error: Could not symlink bin/wget\n"});
    const auto result = rollbackBrew(context());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text,
              "Nothing could be rolled back. 1 had already been cleaned up. wget wasn't rolled "
              "back — run brew link wget.");
}

TEST_F(BrewRollback, CasksAndMissingPieces) {
    // Casks can't be rolled back, and a record holding only casks doesn't count as an available
    // rollback.
    recorded({}, {"firefox"});
    EXPECT_EQ(rollbackBrew(context()).text,
              "Nothing could be rolled back. 1 app couldn't be rolled back (reinstall from "
              "Homebrew to change them).");
    EXPECT_FALSE(rollbackAvailable(record));

    BrewContext none = context();
    // Clearing brew stands for Homebrew being absent; each entry point then stops with that
    // message before running any tool.
    none.brew.reset();
    EXPECT_EQ(rollbackBrew(none).text, "Homebrew isn't installed.");
    EXPECT_EQ(upgradeBrew(none, {}).text, "Homebrew isn't installed.");
    EXPECT_EQ(checkBrewOutdated(none).headline, "Homebrew isn't installed — nothing to check");

    recorded({{"wget", "1", "2"}});
    // Clearing the recordings drops the earlier --cellar answer, so the blank one below is the
    // only one left.
    tools.recordings.clear();
    tools.record(kBrew, {"--cellar"}, {0, "\n", ""});
    EXPECT_EQ(rollbackBrew(context()).text, "Couldn't locate Homebrew's Cellar.");
}

}  // namespace
}  // namespace qb::updates
