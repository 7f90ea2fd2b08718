#include <gmock/gmock.h>

#include <set>

#include "TidyFixture.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CategoriesTest : public TidyFixture {};

TEST_F(CategoriesTest, CachesKeepsLargeEntriesAndLeavesOthersToTheirOwners) {
    const auto big = folder("Library/Caches/com.example.browser", 2000000);
    folder("Library/Caches/Homebrew", 9000000);
    folder("Library/Caches/pip", 9000000);
    folder("Library/Caches/ms-playwright", 9000000);
    folder("Library/Caches/com.apple.dt.Xcode", 9000000);
    folder("Library/Caches/com.Morvetan.QuenBrix", 9000000);
    folder("Library/Caches/QUENBRIX-thumbs", 9000000);
    folder("Library/Caches/.hidden", 9000000);
    folder("Library/Caches/at-threshold", 1000000);
    const auto over = folder("Library/Caches/over-threshold", 1000001);
    file("Library/Caches/loose-file.bin", 5000);  // a plain file measures 0 under this rule

    const auto group = scanOne(scanCaches);
    EXPECT_THAT(paths(group), ElementsAre(big, over));
    EXPECT_EQ(group.items[0].bytes, 2000000);
    EXPECT_THAT(group.skipped, IsEmpty());
}

TEST_F(CategoriesTest, RunningApplicationsBecomeNotesNotItems) {
    processes = {"Slack", "vim"};
    folder("Library/Caches/com.vendor.slack", 9000000);
    const auto vi = folder("Library/Caches/vi", 9000000);  // too short to match "vim" by substring
    folder("Library/Logs/Slack Helper", 900000);

    const auto caches = scanOne(scanCaches);
    EXPECT_THAT(paths(caches), ElementsAre(vi));
    EXPECT_THAT(caches.skipped, ElementsAre("com.vendor.slack (running)"));
    EXPECT_THAT(scanOne(scanLogs).skipped, ElementsAre("Slack Helper (running)"));
}

TEST_F(CategoriesTest, LogsLeaveDiagnosticReportsToTheDiagnosticsCategory) {
    const auto app = folder("Library/Logs/SomeApp", 300000);
    folder("Library/Logs/Tiny", 200000);
    const auto reports = folder("Library/Logs/DiagnosticReports", 300000);
    const auto crash = folder("Library/Application Support/CrashReporter", 300000);

    EXPECT_THAT(paths(scanOne(scanLogs)), ElementsAre(app));
    EXPECT_THAT(paths(scanOne(scanDiagnostics)), ElementsAre(reports, crash));
}

TEST_F(CategoriesTest, AppDataFindsWebCachesAtMostFourLevelsDown) {
    const auto shallow = folder("Library/Application Support/Notion/Cache", 6000000);
    const auto nested =
        folder("Library/Application Support/Notion/Partitions/a/b/Code Cache", 6000000);
    folder("Library/Application Support/Notion/p/a/b/c/GPUCache", 6000000);  // five levels
    folder("Library/Application Support/Notion/Small/DawnCache", 5000000);
    folder("Library/Application Support/Quenbrix/Cache", 9000000);
    folder("Library/Application Support/CrashReporter/Cache", 9000000);
    folder("Library/Application Support/MobileSync/Backup/dev1/Cache", 9000000);
    const auto mobile = folder("Library/Application Support/MobileSync/Cache", 9000000);
    file("Library/Application Support/Notes/GPUCache", 10);  // a file, not a folder
    processes = {"ferdium"};
    folder("Library/Application Support/Ferdium/Cache", 9000000);

    const auto group = scanOne(scanAppData);
    EXPECT_THAT(paths(group), ElementsAre(mobile, shallow, nested));
    EXPECT_THAT(group.skipped, ElementsAre("Ferdium (running)"));
}

TEST_F(CategoriesTest, FixedListsTakeExistingPathsInListOrder) {
    const auto yarn = folder(".cache/yarn", 2000000);
    const auto derived = folder("Library/Developer/Xcode/DerivedData", 2000000);
    const auto npm = folder(".npm", 2000000);
    folder(".cache/huggingface", 1000000);
    const auto brew = folder("Library/Caches/Homebrew", 1500000);
    const auto devices = folder("Library/Developer/CoreSimulator/Devices", 3000000);
    const auto archives = folder("Library/Developer/Xcode/Archives", 3000000);

    EXPECT_THAT(paths(scanOne(scanDeveloper)), ElementsAre(derived, npm, yarn));
    EXPECT_THAT(paths(scanOne(scanHomebrew)), ElementsAre(brew));
    EXPECT_THAT(paths(scanOne(scanXcodeJunk)), ElementsAre(archives, devices));
}

TEST_F(CategoriesTest, DeviceSupportMeasuresChildrenOrAnEmptyFolderWhole) {
    const auto empty = folder("Library/iTunes/iPhone Software Updates", 2000000);
    const auto os17 = folder("Library/Developer/Xcode/iOS DeviceSupport/17.0", 2000000);
    folder("Library/Developer/Xcode/iOS DeviceSupport/16.0", 10);
    const auto backup = folder("Library/Application Support/MobileSync/Backup/0000-1111", 2000000);

    EXPECT_THAT(paths(scanOne(scanDeviceSupport)), ElementsAre(os17, empty));
    const auto backups = scanOne(scanDeviceBackups);
    EXPECT_THAT(paths(backups), ElementsAre(backup));
    EXPECT_FALSE(backups.on);
    EXPECT_TRUE(backups.toTrash);
}

TEST_F(CategoriesTest, TrashCountsTrashedFilesAndFolders) {
    const auto document = file(".local/share/Trash/files/report.pdf", 9000);
    const auto project = file(".local/share/Trash/files/project/main.c", 9000);
    file(".local/share/Trash/files/empty.txt", 0);
    file(".local/share/Trash/info/report.pdf.trashinfo", 20);

    const auto group = scanOne(scanTrash);
    EXPECT_THAT(paths(group), ElementsAre(home(".local/share/Trash/files/project"), document));
    EXPECT_GT(group.items[1].bytes, 0);
    EXPECT_FALSE(group.on);
    (void)project;
}

TEST_F(CategoriesTest, SystemCategoriesScanTheSystemFolders) {
    processes = {"cupsd"};
    const auto cache = dir.makeFolder("Library/Caches/com.vendor.updater");
    sizes[cache] = 2000000;
    sizes[dir.makeFolder("Library/Caches/cupsd")] = 2000000;
    sizes[dir.makeFolder("Library/Logs/cupsd")] = 300000;
    const auto varlog = dir.makeFolder("private/var/log/cupsd");
    sizes[varlog] = 300000;

    const auto caches = scanOne(scanSystemCaches);
    EXPECT_THAT(paths(caches), ElementsAre(cache));
    EXPECT_THAT(caches.skipped, ElementsAre("cupsd (running)"));
    const auto logs = scanOne(scanSystemLogs);
    // Only /Library/Logs entries are tested against running processes.
    EXPECT_THAT(paths(logs), ElementsAre(varlog));
    EXPECT_THAT(logs.skipped, ElementsAre("cupsd (running)"));
}

TEST_F(CategoriesTest, ScanReturnsEveryCategoryInFixedOrder) {
    std::vector<std::string> ids;
    for (const auto& group : scan(false)) ids.push_back(group.id);
    EXPECT_THAT(ids, ElementsAre("caches", "appdata", "dev", "brew", "logs", "lang", "trash",
                                 "devicesupport", "xcodejunk", "diag", "iosbackup"));
    ids.clear();
    for (const auto& group : scan(true)) ids.push_back(group.id);
    ASSERT_EQ(ids.size(), 14u);
    EXPECT_THAT(std::vector(ids.begin() + 11, ids.end()),
                ElementsAre("syscache", "syslogs", "rootlang"));
}

TEST_F(CategoriesTest, NoPathIsCountedByTwoCategories) {
    folder("Library/Caches/Homebrew", 2000000);
    folder("Library/Caches/pip", 2000000);
    folder("Library/Caches/com.apple.dt.Xcode", 2000000);
    folder("Library/Caches/com.example", 2000000);
    folder("Library/Logs/DiagnosticReports", 2000000);
    folder("Library/Logs/App", 2000000);
    folder("Library/Application Support/CrashReporter/Cache", 9000000);
    folder("Library/Application Support/CrashReporter", 9000000);

    std::set<std::string> seen;
    int items = 0;
    for (const auto& group : scan(false)) {
        for (const auto& item : group.items) {
            ++items;
            for (const auto& other : seen) {
                EXPECT_FALSE(item.path == other || item.path.starts_with(other + "/") ||
                             other.starts_with(item.path + "/"))
                    << item.path << " overlaps " << other;
            }
            seen.insert(item.path);
        }
    }
    EXPECT_EQ(items, 7);
}

}  // namespace
}  // namespace qb::test
