#pragma once

// Backups on Linux: Timeshift (its configuration and the snapshots on its
// backup drive) and snapper's snapshots of the system disk, read without
// privileges where the files allow it. No page, no bridge.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ToolRunner.h"

namespace qb::backups {

// Everything read from the machine, so tests can hand in a fixture tree.
struct Roots {
    std::string timeshiftConfig = "/etc/timeshift/timeshift.json";
    std::string snapperConfig = "/etc/snapper/configs/root";
    std::string mounts = "/proc/self/mounts";
    std::string devicesByUuid = "/dev/disk/by-uuid";
    std::vector<std::string> mediaFolders;  // /media/$USER, /run/media/$USER
    std::string timeshift = "/usr/bin/timeshift";
    std::string snapper = "/usr/bin/snapper";
};
Roots systemRoots(const std::string& user);

enum class Readable { absent, denied, ok };

inline constexpr const char* kScheduleKeys[] = {
    "schedule_monthly", "schedule_weekly", "schedule_daily", "schedule_hourly", "schedule_boot"};

struct TimeshiftConfig {
    std::string deviceUuid;
    bool btrfsMode = false;
    bool anySchedule = false;
    std::vector<std::string> exclude;
};
// Timeshift writes every value as a string ("true", "5"); nothing when the
// text is not a JSON object.
std::optional<TimeshiftConfig> parseTimeshiftConfig(std::string_view text);

// The same file with the schedule switched on (daily, when nothing was on) or
// all off, every other key kept as it was. Nothing when the text isn't an object.
std::optional<std::string> withSchedule(std::string_view text, bool on);
std::optional<std::string> withDevice(std::string_view text, const std::string& uuid);
std::optional<std::string> withExclusion(std::string_view text, const std::string& pattern,
                                         bool add);
// The exclusion pattern Timeshift uses for a folder and everything in it.
std::string exclusionPattern(const std::string& folder);
// The pattern in `exclude` that covers exactly `folder`, if any.
std::optional<std::string> findExclusion(const std::vector<std::string>& exclude,
                                         const std::string& folder);

struct Backup {
    std::string name;  // "2026-01-30_10-00-01"
    std::time_t created = 0;
    std::string tags;  // "O", "D", "B"…
};
// One snapshot's info.json; nothing when it isn't one.
std::optional<Backup> parseSnapshotInfo(std::string_view text, const std::string& folderName);
// `timeshift --list --scripted`: the numbered snapshot lines.
std::vector<Backup> parseTimeshiftList(std::string_view output);
// "YYYY-MM-DD_HH-MM-SS" as UTC seconds; 0 when it isn't one.
std::time_t timeOfName(std::string_view name);

// Oldest first by date (name as the tie-break). "Delete Oldest" takes the
// oldest unless it is the only one; the newest is never selected.
std::vector<Backup> sortedByDate(std::vector<Backup> backups);
std::vector<std::string> oldestSelection(const std::vector<Backup>& sorted);
std::vector<std::string> allButNewestSelection(const std::vector<Backup>& sorted);

struct Snapshot {
    int number = 0;
    std::string date;
    std::string description;
    bool isDefault = false;
    bool active = false;
};
// `snapper --jsonout -c root list`; snapshot 0 ("current") is left out.
std::optional<std::vector<Snapshot>> parseSnapperList(std::string_view output);

struct Mount {
    std::string device;
    std::string mountPoint;
    std::string type;
    bool readOnly = false;
};
// /proc/self/mounts lines, octal escapes ("\040") decoded.
std::vector<Mount> parseMounts(std::string_view text);

struct Disk {
    std::string mountPoint;
    std::string name;
    std::string type;
    std::string uuid;
    std::int64_t total = 0;
    std::int64_t available = 0;
};

struct Destination {
    std::string uuid;
    std::string name;
    std::optional<Disk> attached;  // where the drive is mounted right now
};

struct Status {
    bool timeshiftInstalled = false;
    Readable config = Readable::absent;
    TimeshiftConfig settings;
    std::optional<Destination> destination;
    // Nothing: not readable without admin rights (drive not mounted, or closed to us).
    std::optional<std::vector<Backup>> backups;
    std::vector<Disk> attachedDisks;  // eligible, not the destination
    bool snapperConfigured = false;
    // Nothing: snapper absent, unconfigured, or not readable without admin rights.
    std::optional<std::vector<Snapshot>> snapshots;
    bool snapshotsDenied = false;      // snapper ran and refused
    bool snapshotsUnreadable = false;  // snapper ran out of time or answered nonsense
};

inline constexpr std::size_t kMaxFileBytes = 1u << 20;

// Reads a regular file of at most kMaxFileBytes.
struct FileRead {
    Readable state = Readable::absent;
    std::string text;
};
FileRead readSmallFile(const std::string& path);

Status readStatus(const Roots& roots, ToolRunner& tools);

// The backups on a mounted Timeshift drive, from their info.json files.
std::optional<std::vector<Backup>> backupsOnDrive(const std::string& mountPoint);

}  // namespace qb::backups
