/*
 * Exercises the backups panel in layers. Pure parsers cover the Timeshift config, snapshot info,
 * `timeshift --list` rows, snapper's JSON list and mount lines. readStatus then builds a Status
 * from the fixture's file roots and a FakeToolRunner, and backupsPanel turns that Status into the
 * JSON the page shows. Order matters: recordSnapper must register snapper's answer on the runner
 * before readStatus runs. The panel tests then change a Status field by field to reach each empty,
 * denied or unreadable wording.
 */
#include <gtest/gtest.h>

#include "panels/BackupsFixture.h"
#include "panels/backups/Backups.h"
#include "panels/backups/BackupsActions.h"

namespace qb::backups {
namespace {

using nlohmann::json;
using test::BackupsFixture;
using test::FakeToolRunner;

// A valid config yields its device UUID, schedule flag, mode and exclude list. Text that parses
// but is an array, or that does not parse at all, yields an empty optional rather than throwing.
TEST(TimeshiftConfigFile, ReadsDeviceScheduleAndExclusions) {
    const auto config = parseTimeshiftConfig(test::kTimeshiftConfig);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->deviceUuid, test::kBackupUuid);
    EXPECT_TRUE(config->anySchedule);
    EXPECT_FALSE(config->btrfsMode);
    EXPECT_EQ(config->exclude, (std::vector<std::string>{"/root/**", "/home/alice/VMs/**"}));
    EXPECT_FALSE(parseTimeshiftConfig("[1, 2]"));
    EXPECT_FALSE(parseTimeshiftConfig("{ truncated"));
}

// Every rewrite keeps every key it does not own, in the file's own order.
TEST(TimeshiftConfigFile, RewritesKeepOtherKeys) {
    // Plain json compares content only, so keysOf re-parses with ordered_json to check that the
    // key order itself survives a rewrite.
    const auto original = json::parse(test::kTimeshiftConfig);
    const auto keysOf = [](const std::string& text) {
        std::vector<std::string> keys;
        const auto parsed = nlohmann::ordered_json::parse(text);
        for (const auto& [key, value] : parsed.items()) keys.push_back(key);
        return keys;
    };
    // Each with* helper returns an optional string; the dereference assumes success here, and the
    // withSchedule call on non-JSON at the end shows the empty case.
    const auto off = json::parse(*withSchedule(test::kTimeshiftConfig, false));
    for (const auto* key : kScheduleKeys) EXPECT_EQ(off[key], "false") << key;
    // Turning the schedule on sets only the daily key, so weekly keeps the "false" written by the
    // previous step.
    const auto on = json::parse(*withSchedule(off.dump(), true));
    EXPECT_EQ(on["schedule_daily"], "true");
    EXPECT_EQ(on["schedule_weekly"], "false");

    // Clearing the device to an empty UUID must leave every other value and the key order
    // untouched, so expected is the original with just that one key replaced.
    const auto device = *withDevice(test::kTimeshiftConfig, "");
    EXPECT_EQ(keysOf(device), keysOf(test::kTimeshiftConfig));
    auto expected = original;
    expected["backup_device_uuid"] = "";
    EXPECT_EQ(json::parse(device), expected);

    // Adding appends at the end of the list and leaves unrelated keys such as count_daily as they
    // were; removing drops only the exactly matching pattern.
    const auto added =
        json::parse(*withExclusion(test::kTimeshiftConfig, "/home/alice/.cache/**", true));
    EXPECT_EQ(added["exclude"], json({"/root/**", "/home/alice/VMs/**", "/home/alice/.cache/**"}));
    EXPECT_EQ(added["count_daily"], "5");
    const auto removed = json::parse(*withExclusion(test::kTimeshiftConfig, "/root/**", false));
    EXPECT_EQ(removed["exclude"], json({"/home/alice/VMs/**"}));
    EXPECT_FALSE(withSchedule("not json", true));
}

TEST(TimeshiftConfigFile, FindsTheExclusionOfAFolder) {
    const std::vector<std::string> exclude{"/root/**", "/home/alice/VMs/", "/srv/data",
                                           "/home/alice/Music/*"};
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"/root", "/root/**"},
        {"/root/", "/root/**"},
        {"/home/alice/VMs", "/home/alice/VMs/"},
        {"/srv/data", "/srv/data"},
        {"/home/alice/Music", "/home/alice/Music/*"},
        {"/home/alice", std::nullopt},
        {"/srv", std::nullopt},
    };
    for (const auto& [folder, pattern] : cases)
        EXPECT_EQ(findExclusion(exclude, folder), pattern) << folder;
    EXPECT_EQ(exclusionPattern("/home/alice/VMs/"), "/home/alice/VMs/**");
}

TEST(TimeshiftSnapshots, InfoAndListOutput) {
    // A numeric "created" string becomes the epoch second and the tags are kept as written. The
    // folder-name fallback checked next yields the same 1769767201 from the name alone.
    const auto info =
        parseSnapshotInfo(test::snapshotInfo("1769767201", "D"), "2026-01-30_10-00-01");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->created, 1769767201);
    EXPECT_EQ(info->tags, "D");
    // Without a usable "created" the folder's own name dates it.
    EXPECT_EQ(parseSnapshotInfo("{\"created\": \"soon\"}", "2026-01-30_10-00-01")->created,
              1769767201);
    EXPECT_FALSE(parseSnapshotInfo("oops", "x"));

    // Lines before the dashed rule are skipped. Only the three numbered rows count, and the
    // description after the tags is dropped.
    const auto listed = parseTimeshiftList(
        "Mounted '/dev/sdb1' at '/run/timeshift/4242/backup'\n"
        "Device : /dev/sdb1\nUUID   : 5c0c2a8e-1111-4e0f-9d3a-6b7c2f1e0a01\n"
        "Path   : /run/timeshift/4242/backup\nMode   : RSYNC\nStatus : OK\n"
        "3 snapshots, 431.2 GB free\n\n"
        "Num     Name                 Tags  Description\n"
        "------------------------------------------------------------------------------\n"
        "0    >  2026-01-30_10-00-01  D\n"
        "1    >  2026-01-28_10-00-01  O     before the upgrade\n"
        "2    >  2026-01-29_10-00-01  W\n");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].name, "2026-01-28_10-00-01");
    EXPECT_EQ(listed[1].tags, "O");
    // Row 1's name is two days before row 0's, and its created is 172800 seconds less, so the
    // list's created also comes from the name.
    EXPECT_EQ(listed[1].created, 1769594401);
}

TEST(TimeshiftSnapshots, ListRowsAreReadWordByWord) {
    struct Case {
        std::string row;
        std::vector<std::string> nameAndTags;  // empty: not a row
    };
    // A row needs a numeric index, a '>' marker and a name of the exact NNNN-NN-NN_NN-NN-NN shape.
    // Tabs and a trailing carriage return count as separators, and a row without a tags word gets
    // empty tags.
    const std::vector<Case> cases{
        {"0    >  2026-01-30_10-00-01", {"2026-01-30_10-00-01", ""}},
        {"\t12\t>\t2026-01-30_10-00-01\tD\r", {"2026-01-30_10-00-01", "D"}},
        {"0    <  2026-01-30_10-00-01  D", {}},
        {"x    >  2026-01-30_10-00-01  D", {}},
        {"0    >  2026-01-30 10-00-01  D", {}},
        {"0    >  2026-1-30_10-00-01  D", {}},
        {"0    >", {}},
        {"", {}},
        // A description longer than any real one: read without running out of stack.
        {"1    >  2026-01-28_10-00-01  O     " + std::string(300000, 'z'),
         {"2026-01-28_10-00-01", "O"}},
    };
    for (const auto& c : cases) {
        const auto listed = parseTimeshiftList(c.row + "\n");
        std::vector<std::string> got;
        if (!listed.empty()) got = {listed[0].name, listed[0].tags};
        EXPECT_EQ(got, c.nameAndTags) << c.row.substr(0, 60);
    }
}

TEST(TimeshiftSnapshots, DeleteOldestGoesByDateAndNeverTakesTheNewest) {
    // The third Backup field stays empty; only name and created matter to the ordering.
    const auto at = [](const std::string& name, std::time_t created) {
        return Backup{name, created, ""};
    };
    struct Case {
        std::vector<Backup> backups;
        std::vector<std::string> oldest;
        std::vector<std::string> allButNewest;
    };
    // sortedByDate puts the oldest first and breaks equal times by name, so a-same precedes
    // z-same. oldestSelection takes the first entry and allButNewestSelection all but the last;
    // both are empty with fewer than two backups.
    const std::vector<Case> cases{
        {{}, {}, {}},
        {{at("only", 5)}, {}, {}},
        {{at("newer", 9), at("older", 3)}, {"older"}, {"older"}},
        {{at("b", 7), at("c", 9), at("a", 1)}, {"a"}, {"a", "b"}},
        {{at("z-same", 4), at("a-same", 4)}, {"a-same"}, {"a-same"}},
    };
    for (const auto& c : cases) {
        const auto sorted = sortedByDate(c.backups);
        EXPECT_EQ(oldestSelection(sorted), c.oldest);
        EXPECT_EQ(allButNewestSelection(sorted), c.allButNewest);
    }
}

TEST(SnapperList, JsonOutput) {
    // The fixture's snapper output holds two snapshots: the first is both default and active, and
    // the second is number 42.
    const auto snapshots = parseSnapperList(BackupsFixture::snapperList());
    ASSERT_TRUE(snapshots);
    ASSERT_EQ(snapshots->size(), 2u);
    EXPECT_TRUE((*snapshots)[0].isDefault && (*snapshots)[0].active);
    EXPECT_EQ((*snapshots)[1].number, 42);
    EXPECT_EQ((*snapshots)[1].date, "2026-01-20 08:00:00");
    EXPECT_EQ((*snapshots)[1].description, "apt");
    // A JSON object without the expected config key, and plain error text, both give an empty
    // optional.
    EXPECT_FALSE(parseSnapperList("{\"home\": []}"));
    EXPECT_FALSE(parseSnapperList("Unknown config."));
}

TEST(Mounts, EscapesAndReadOnly) {
    // Fields are space-separated as in /proc/mounts. \040 in a mount point decodes to a space, ro
    // among the options marks the mount read-only, and a line with too few fields is dropped, so
    // three of the four lines survive.
    const auto mounts = parseMounts(
        "/dev/sdb1 /media/alice/My\\040Disk ext4 rw,nosuid 0 0\n"
        "/dev/sdc1 /mnt/x btrfs ro,relatime 0 0\nshort line\n"
        // A backslash without three octal digits once threw out of the parser.
        "/dev/Back\\964Up /mnt/y ext4 rw 0 0\n");
    ASSERT_EQ(mounts.size(), 3u);
    // A backslash not followed by three octal digits is kept as it stands rather than decoded.
    EXPECT_EQ(mounts[2].device, "/dev/Back\\964Up");
    EXPECT_EQ(mounts[0].mountPoint, "/media/alice/My Disk");
    EXPECT_FALSE(mounts[0].readOnly);
    EXPECT_TRUE(mounts[1].readOnly);
}

TEST(BackupsStatus, ReadsTheFixtureMachine) {
    BackupsFixture fixture;
    FakeToolRunner tools;
    fixture.recordSnapper(tools);
    // readStatus reads the config through fixture.roots and asks the runner for snapper's list;
    // the backups come back sorted oldest first.
    const auto status = readStatus(fixture.roots, tools);
    EXPECT_TRUE(status.timeshiftInstalled);
    EXPECT_EQ(status.config, Readable::ok);
    ASSERT_TRUE(status.destination);
    EXPECT_EQ(status.destination->name, "Backup Drive");
    ASSERT_TRUE(status.destination->attached);
    EXPECT_EQ(status.destination->attached->mountPoint, fixture.backupMount);
    ASSERT_TRUE(status.backups);
    std::vector<std::string> names;
    for (const auto& backup : *status.backups) names.push_back(backup.name);
    EXPECT_EQ(names, (std::vector<std::string>{"2026-01-28_10-00-01", "2026-01-29_10-00-01",
                                               "2026-01-30_10-00-01"}));
    // Only the other ext4/btrfs drive, writable, under the user's media folders.
    ASSERT_EQ(status.attachedDisks.size(), 1u);
    EXPECT_EQ(status.attachedDisks[0].mountPoint, fixture.spareMount);
    EXPECT_EQ(status.attachedDisks[0].uuid, test::kSpareUuid);
    ASSERT_TRUE(status.snapshots);
    EXPECT_EQ(status.snapshots->size(), 2u);
}

TEST(BackupsStatus, AbsentToolsAndRootOnlyFilesGiveEmptyOrLockedStates) {
    BackupsFixture fixture;
    // Pointing the program and config paths at files that don't exist makes Timeshift look absent.
    // With no snapper recording, snapshots are simply absent, not denied.
    fixture.roots.timeshift = fixture.dir / "bin/missing-timeshift";
    fixture.roots.timeshiftConfig = fixture.dir / "etc/timeshift/none.json";
    FakeToolRunner tools;  // no snapper on this machine
    auto status = readStatus(fixture.roots, tools);
    EXPECT_FALSE(status.timeshiftInstalled);
    EXPECT_FALSE(status.destination);
    EXPECT_FALSE(status.snapshots);
    EXPECT_FALSE(status.snapshotsDenied);

    // Recording snapper with a status of 1 makes readStatus report a denial, and the panel's
    // snapshot section (index 3) then asks for admin rights.
    fixture.recordSnapper(tools, 1);
    status = readStatus(fixture.roots, tools);
    EXPECT_TRUE(status.snapshotsDenied);
    const auto panel = backupsPanel(status);
    EXPECT_EQ(panel["sections"][3]["empty"], "Not readable without admin rights");

    // A snapper that ran out of time refused nothing: it isn't a question of rights.
    FakeToolRunner slow;
    // This answer has exit 0 and no output but is flagged by its fourth field, and it is reported
    // as an unreadable list rather than a denial.
    slow.record(fixture.roots.snapper, {"--jsonout", "-c", "root", "list"}, {0, "", "", true});
    status = readStatus(fixture.roots, slow);
    EXPECT_FALSE(status.snapshotsDenied);
    EXPECT_EQ(backupsPanel(status)["sections"][3]["empty"],
              "Couldn't read snapper's list of snapshots");
}

// What only root may read is said to be so, never "None recorded yet".
TEST(BackupsPanel, LatestBackupTable) {
    BackupsFixture fixture;
    FakeToolRunner tools;
    // No snapper is recorded, so only the Timeshift side is read; in section 0, item 1 is the
    // latest backup.
    auto status = readStatus(fixture.roots, tools);
    const auto latest = [](const Status& s) { return backupsPanel(s)["sections"][0]["items"][1]; };
    EXPECT_EQ(latest(status)["detail"], "2026-01-30_10-00-01");
    // An empty list and an absent list differ: empty means nothing recorded, while absent (after
    // reset) reads as needing admin rights.
    status.backups = std::vector<Backup>{};
    EXPECT_EQ(latest(status)["detail"], "None recorded yet");
    status.backups.reset();
    EXPECT_EQ(latest(status)["detail"], "Not readable without admin rights");
    // With the config denied and no destination, item 0, the destination row, also reports the
    // rights problem.
    status.config = Readable::denied;
    status.destination.reset();
    EXPECT_EQ(backupsPanel(status)["sections"][0]["items"][0]["detail"],
              "Not readable without admin rights");
    EXPECT_EQ(backupsPanel(status)["title"], "Backups");
}

TEST(BackupsPanel, SystemSnapshotIsShownAndNeverOffered) {
    BackupsFixture fixture;
    FakeToolRunner tools;
    fixture.recordSnapper(tools);
    const auto panel = backupsPanel(readStatus(fixture.roots, tools));
    // Five sections appear once snapper snapshots exist. Section 3 offers snapshot 42 through a
    // tmDelSnap act carrying its number as a string, and section 4 shows #1 with no acts at all.
    ASSERT_EQ(panel["sections"].size(), 5u);
    const auto& local = panel["sections"][3];
    ASSERT_EQ(local["items"].size(), 1u);
    EXPECT_EQ(local["items"][0]["acts"][0]["tmDelSnap"], "42");
    const auto& system = panel["sections"][4];
    EXPECT_EQ(system["title"], "System snapshot");
    EXPECT_EQ(system["items"][0]["name"], "#1");
    EXPECT_FALSE(system["items"][0].contains("acts"));
}

}  // namespace
}  // namespace qb::backups
