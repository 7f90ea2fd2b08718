/*
 * Builds a fake machine in a temporary folder for the Backups panel tests and fills backups::Roots
 * with paths into it. The configured backup UUID resolves through by-uuid symlinks to a device
 * whose mount line names the backup drive folder, and a second UUID leads to the spare drive.
 * Snapshot folders on that drive carry info.json files written by addBackup, and recordSnapper
 * gives a FakeToolRunner snapper's JSON listing for the root config.
 */
#pragma once

// A machine with Timeshift set up to back up to a drive that is mounted right
// now, one more eligible drive, two that are not, and snapper on the system disk.

#include <sys/stat.h>

#include <string>

#include "panels/backups/Backups.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb::test {

// The same string as backup_device_uuid in kTimeshiftConfig, which is how the mounted drive is
// known as the destination.
inline constexpr const char* kBackupUuid = "5c0c2a8e-1111-4e0f-9d3a-6b7c2f1e0a01";
inline constexpr const char* kSpareUuid = "77aa0e31-2222-4c1b-8a55-0f3e9d2c7b02";

// Two exclusion patterns already exist, so a new folder exclusion must be added to this list.
inline const char* kTimeshiftConfig = R"({
  "backup_device_uuid" : "5c0c2a8e-1111-4e0f-9d3a-6b7c2f1e0a01",
  "parent_device_uuid" : "",
  "do_first_run" : "false",
  "btrfs_mode" : "false",
  "schedule_monthly" : "false",
  "schedule_weekly" : "false",
  "schedule_daily" : "true",
  "schedule_hourly" : "false",
  "schedule_boot" : "false",
  "count_daily" : "5",
  "exclude" : [
    "/root/**",
    "/home/alice/VMs/**"
  ],
  "exclude-apps" : []
}
)";

// Only created and tags vary between snapshots; the other fields are fixed sample values.
inline std::string snapshotInfo(const std::string& created, const std::string& tags) {
    return "{\n  \"sys-uuid\" : \"0f1e\",\n  \"sys-distro\" : \"Debian GNU/Linux 12 (bookworm)\",\n"
           "  \"app-version\" : \"22.11.2\",\n  \"file_count\" : \"412345\",\n  \"created\" : \"" +
           created + "\",\n  \"tags\" : \"" + tags + "\",\n  \"comments\" : \"\"\n}\n";
}

struct BackupsFixture {
    TempDir dir;
    backups::Roots roots;
    std::string backupMount;
    std::string spareMount;

    BackupsFixture() {
        roots.timeshiftConfig = dir.write("etc/timeshift/timeshift.json", kTimeshiftConfig);
        roots.snapperConfig = dir.write("etc/snapper/configs/root", "SUBVOLUME=\"/\"\n");
        roots.devicesByUuid = dir.makeFolder("dev/disk/by-uuid");
        roots.mediaFolders = {dir / "media/alice", dir / "run/media/alice"};
        // Made executable because administrator scripts run this path directly.
        roots.timeshift = dir.write("bin/timeshift", "#!/bin/sh\n");
        ::chmod(roots.timeshift.c_str(), 0755);
        roots.snapper = "/usr/bin/snapper";
        // Empty device files, so the by-uuid symlinks resolve to something that exists.
        for (const char* device : {"sdb1", "sdc1", "sdd1", "sde1"})
            dir.write(std::string("dev/") + device, "");
        // The relative target climbs from dev/disk/by-uuid up to dev, so it resolves inside the
        // fixture.
        dir.symlink(std::string("dev/disk/by-uuid/") + kBackupUuid, "../../sdb1");
        dir.symlink(std::string("dev/disk/by-uuid/") + kSpareUuid, "../../sdc1");
        dir.symlink("dev/disk/by-uuid/0A1B-2C3D", "../../sdd1");
        dir.symlink("dev/disk/by-uuid/e4d1c0de-3333-4abc-9def-000000000003", "../../sde1");
        backupMount = dir.makeFolder("media/alice/Backup Drive");
        spareMount = dir.makeFolder("run/media/alice/Spare");
        dir.makeFolder("media/alice/STICK");
        dir.makeFolder("media/alice/Archive");
        // Written out of date order on purpose: the tool's order is never trusted.
        addBackup("2026-01-30_10-00-01", "1769767201", "D");
        addBackup("2026-01-28_10-00-01", "1769594401", "D");
        addBackup("2026-01-29_10-00-01", "1769680801", "W");
        // Written after the folders exist; the backup mount point carries the kernel's \040 escape
        // for its space, so it only matches backupMount once unescaped.
        roots.mounts = dir.write(
            "proc/mounts", "/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n" + dir / "dev/sdb1" + " " +
                               dir / "media/alice/Backup\\040Drive" +
                               " ext4 rw,nosuid,nodev 0 0\n" + dir / "dev/sdc1" + " " + spareMount +
                               " btrfs rw,relatime 0 0\n" + dir / "dev/sdd1" + " " +
                               dir / "media/alice/STICK" + " vfat rw 0 0\n" + dir / "dev/sde1" +
                               " " + dir / "media/alice/Archive" + " ext4 ro,relatime 0 0\n");
    }

    void addBackup(const std::string& name, const std::string& created, const std::string& tags) {
        dir.write("media/alice/Backup Drive/timeshift/snapshots/" + name + "/info.json",
                  snapshotInfo(created, tags));
    }

    // Snapshot 0 is the current state and 1 the default active one; only 42 is an ordinary
    // snapshot with a number cleanup.
    static std::string snapperList() {
        return R"({
  "root": [
    { "subvolume": "/", "number": 0, "default": false, "active": false, "date": "", "user": "root",
      "used-space": null, "cleanup": "", "description": "current", "userdata": null },
    { "subvolume": "/", "number": 1, "default": true, "active": true, "date": "2026-01-02 09:00:00",
      "user": "root", "used-space": 1048576, "cleanup": "", "description": "first root filesystem",
      "userdata": null },
    { "subvolume": "/", "number": 42, "default": false, "active": false, "date": "2026-01-20 08:00:00",
      "user": "root", "used-space": 52428800, "cleanup": "number", "description": "apt",
      "userdata": { "important": "no" } }
  ]
})";
    }

    // A non-zero status gives an empty listing with a permission error on stderr instead.
    void recordSnapper(FakeToolRunner& tools, int status = 0) const {
        tools.record(
            roots.snapper, {"--jsonout", "-c", "root", "list"},
            {status, status == 0 ? snapperList() : "", status == 0 ? "" : "No permissions.\n"});
    }
};

}  // namespace qb::test
