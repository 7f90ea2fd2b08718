/*
 * Reads the state of the system's backups and edits Timeshift's settings text. The state covers
 * Timeshift's JSON settings, the snapshots on its drive, the writable drives in the user's media
 * folders, and snapper's snapshot list. JSON is held as ordered_json, so rewritten settings keep
 * their key order and are dumped with two-space indents. Bad input gives nullopt or skipped
 * entries rather than exceptions. readStatus reads the config, the mount table and the by-uuid
 * links named in Roots, then finds the configured drive among the mounts. It lists that drive's
 * snapshots when they are readable and runs snapper with a 20-second limit. Snapshot times come
 * from info.json or, failing that, from the yyyy-mm-dd_hh-mm-ss folder name, and backup lists are
 * sorted oldest first.
 */
#include "panels/backups/Backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Volume.h"

namespace qb::backups {
namespace {

using ordered = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Integers and booleans are turned into text, so a key stored as "true" or true, or as 5 or "5",
// reads the same; floats, null, arrays and objects read as "".
std::string stringValue(const ordered& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return {};
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number_integer()) return std::to_string(found->get<long long>());
    if (found->is_boolean()) return found->get<bool>() ? "true" : "false";
    return {};
}

std::optional<ordered> parseObject(std::string_view text) {
    // With exceptions off, invalid JSON comes back as a discarded value instead of throwing.
    auto parsed = ordered::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::string dumped(const ordered& object) {
    return object.dump(2) + "\n";
}

// denied is true only when opendir failed with EACCES; a missing folder yields no names with
// denied false. Sorting makes the listing order independent of the filesystem.
std::vector<std::string> sortedNames(const std::string& folder, bool& denied) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    denied = !dir && errno == EACCES;
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The UUID whose /dev/disk/by-uuid link resolves to `device`, or "".
std::string uuidOf(const std::string& device, const std::string& byUuid) {
    const auto resolved = realPath(device);
    if (!resolved) return {};
    bool denied = false;
    // A denied or missing by-uuid folder just finds nothing, leaving the UUID "".
    for (const auto& name : sortedNames(byUuid, denied)) {
        if (realPath(byUuid + "/" + name) == resolved) return name;
    }
    return {};
}

std::optional<Disk> diskAt(const Mount& mount, const std::string& byUuid) {
    const auto capacity = volumeCapacity(mount.mountPoint);
    // A mount whose capacity reads as zero or less is not offered as a disk.
    if (capacity.total <= 0) return std::nullopt;
    return Disk{mount.mountPoint, lastComponent(mount.mountPoint),
                mount.type,       uuidOf(mount.device, byUuid),
                capacity.total,   capacity.available};
}

}  // namespace

Roots systemRoots(const std::string& user) {
    Roots roots;
    // An empty user gives no media folders, so readStatus offers no attached disks.
    if (!user.empty()) roots.mediaFolders = {"/media/" + user, "/run/media/" + user};
    return roots;
}

std::optional<TimeshiftConfig> parseTimeshiftConfig(std::string_view text) {
    const auto object = parseObject(text);
    if (!object) return std::nullopt;
    TimeshiftConfig config;
    config.deviceUuid = stringValue(*object, "backup_device_uuid");
    config.btrfsMode = stringValue(*object, "btrfs_mode") == "true";
    // Any schedule key set to true, as a string or a boolean, counts.
    for (const auto* key : kScheduleKeys)
        config.anySchedule = config.anySchedule || stringValue(*object, key) == "true";
    const auto exclude = object->find("exclude");
    if (exclude != object->end() && exclude->is_array()) {
        for (const auto& entry : *exclude) {
            if (entry.is_string()) config.exclude.push_back(entry.get<std::string>());
        }
    }
    return config;
}

std::optional<std::string> withSchedule(std::string_view text, bool on) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    if (!on) {
        // Turning off sets every schedule key to "false"; turning on keeps existing schedules and
        // adds a daily one only when none is set.
        for (const auto* key : kScheduleKeys) (*object)[key] = "false";
    } else if (!parseTimeshiftConfig(text)->anySchedule) {
        (*object)["schedule_daily"] = "true";
    }
    return dumped(*object);
}

std::optional<std::string> withDevice(std::string_view text, const std::string& uuid) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    (*object)["backup_device_uuid"] = uuid;
    return dumped(*object);
}

std::optional<std::string> withExclusion(std::string_view text, const std::string& pattern,
                                         bool add) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    // operator[] creates "exclude" when it is missing, and a non-array value is replaced by an
    // empty list.
    auto& list = (*object)["exclude"];
    if (!list.is_array()) list = ordered::array();
    ordered kept = ordered::array();
    for (const auto& entry : list) {
        if (!(entry.is_string() && entry.get<std::string>() == pattern)) kept.push_back(entry);
    }
    if (add) kept.push_back(pattern);
    list = kept;
    return dumped(*object);
}

std::string exclusionPattern(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path + "/**";
}

std::optional<std::string> findExclusion(const std::vector<std::string>& exclude,
                                         const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (const auto& entry : exclude) {
        // Four spellings of the same folder are recognised, and the stored entry is returned as
        // written so withExclusion can remove exactly that text.
        if (entry == path || entry == path + "/" || entry == path + "/*" || entry == path + "/**")
            return entry;
    }
    return std::nullopt;
}

namespace {

// Timeshift names a snapshot by its time: yyyy-mm-dd_hh-mm-ss.
bool isSnapshotName(std::string_view name) {
    // Each '9' marks a position that must be a digit; every other character must match exactly.
    static constexpr std::string_view kShape = "9999-99-99_99-99-99";
    if (name.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool fits =
            kShape[i] == '9' ? name[i] >= '0' && name[i] <= '9' : name[i] == kShape[i];
        if (!fits) return false;
    }
    return true;
}

std::vector<std::string_view> wordsOf(std::string_view line) {
    static constexpr std::string_view kBlank = " \t\r\f\v";
    std::vector<std::string_view> words;
    // Only blanks separate words here; the line feed never occurs because splitLines has already
    // cut the lines.
    for (std::size_t start = line.find_first_not_of(kBlank); start != std::string_view::npos;) {
        const auto end = line.find_first_of(kBlank, start);
        words.push_back(line.substr(start, end - start));
        start = end == std::string_view::npos ? end : line.find_first_not_of(kBlank, end);
    }
    return words;
}

// The shape is checked first: every field is then plain digits.
int digitsAt(std::string_view name, std::size_t at, std::size_t count) {
    int value = 0;
    // No range check: callers run isSnapshotName first, so every position read is a digit.
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (name[i] - '0');
    return value;
}

}  // namespace

std::time_t timeOfName(std::string_view name) {
    // A name of the wrong shape gives 0, which sorts first in sortedByDate.
    if (!isSnapshotName(name)) return 0;
    std::tm parts{};
    parts.tm_year = digitsAt(name, 0, 4) - 1900;
    parts.tm_mon = digitsAt(name, 5, 2) - 1;
    parts.tm_mday = digitsAt(name, 8, 2);
    parts.tm_hour = digitsAt(name, 11, 2);
    parts.tm_min = digitsAt(name, 14, 2);
    parts.tm_sec = digitsAt(name, 17, 2);
    // timegm reads the fields as UTC, matching how the folder name is read everywhere else here.
    return ::timegm(&parts);
}

std::optional<Backup> parseSnapshotInfo(std::string_view text, const std::string& folderName) {
    const auto object = parseObject(text);
    if (!object) return std::nullopt;
    Backup backup{folderName, 0, stringValue(*object, "tags")};
    const auto created = stringValue(*object, "created");
    // At most 18 digits keeps stoll from overflowing; anything else, such as an empty or signed
    // value, falls back to the folder name's time.
    if (!created.empty() && created.find_first_not_of("0123456789") == std::string::npos &&
        created.size() < 19) {
        backup.created = static_cast<std::time_t>(std::stoll(created));
    } else {
        backup.created = timeOfName(folderName);
    }
    return backup;
}

// A row is "<number>  >  <name>  [<tags>  <description…>]". Read word by word,
// not with std::regex: it recurses once per character, and a long description
// would overflow the stack.
std::vector<Backup> parseTimeshiftList(std::string_view output) {
    std::vector<Backup> backups;
    for (const auto line : splitLines(output)) {
        const auto words = wordsOf(line);
        if (words.size() < 3 ||
            words[0].find_first_not_of("0123456789") != std::string_view::npos || words[1] != ">" ||
            !isSnapshotName(words[2])) {
            continue;
        }
        const std::string name(words[2]);
        // Only the fourth word is kept, as tags; the description words after it are ignored.
        backups.push_back({name, timeOfName(name), words.size() > 3 ? std::string(words[3]) : ""});
    }
    return backups;
}

std::vector<Backup> sortedByDate(std::vector<Backup> backups) {
    std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
        // Equal times are ordered by name, so the order does not depend on the input order.
        return a.created != b.created ? a.created < b.created : a.name < b.name;
    });
    return backups;
}

std::vector<std::string> oldestSelection(const std::vector<Backup>& sorted) {
    // Fewer than two backups selects nothing, so the newest, and so the only, backup is never
    // offered.
    if (sorted.size() < 2) return {};
    return {sorted.front().name};
}

std::vector<std::string> allButNewestSelection(const std::vector<Backup>& sorted) {
    std::vector<std::string> names;
    // i + 1 < size instead of i < size - 1, so an empty list does not wrap around.
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) names.push_back(sorted[i].name);
    return names;
}

std::optional<std::vector<Snapshot>> parseSnapperList(std::string_view output) {
    const auto object = parseObject(output);
    if (!object) return std::nullopt;
    // Only the "root" configuration is read, matching the "-c root" that readStatus passes.
    const auto config = object->find("root");
    if (config == object->end() || !config->is_array()) return std::nullopt;
    std::vector<Snapshot> snapshots;
    for (const auto& entry : *config) {
        if (!entry.is_object()) continue;
        const auto number = entry.find("number");
        if (number == entry.end() || !number->is_number_integer()) continue;
        Snapshot snapshot;
        snapshot.number = number->get<int>();
        if (snapshot.number <= 0) continue;  // 0 is the live system, not a snapshot
        snapshot.date = stringValue(entry, "date");
        snapshot.description = stringValue(entry, "description");
        snapshot.isDefault = entry.value("default", false);
        snapshot.active = entry.value("active", false);
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

std::vector<Mount> parseMounts(std::string_view text) {
    std::vector<Mount> mounts;
    for (const auto& line : splitLineCopies(text)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (start < line.size()) {
            // Fields are separated by single spaces; names with spaces are escaped in the mount
            // table and decoded by unescapeMountField.
            const auto end = line.find(' ', start);
            fields.push_back(
                line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (fields.size() < 4) continue;
        Mount mount{unescapeMountField(fields[0]), unescapeMountField(fields[1]), fields[2], false};
        // Commas on both ends make "ro" match only as a whole option, so "errors=remount-ro" does
        // not mark a mount read-only.
        const auto& options = "," + fields[3] + ",";
        mount.readOnly = options.find(",ro,") != std::string::npos;
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

FileRead readSmallFile(const std::string& path) {
    auto file = readSmallRegularFile(path, kMaxFileBytes);
    if (file.text) return {Readable::ok, std::move(*file.text)};
    // Only EACCES and EPERM count as denied; any other error counts as absent.
    const bool denied = file.error == EACCES || file.error == EPERM;
    return {denied ? Readable::denied : Readable::absent, {}};
}

std::optional<std::vector<Backup>> backupsOnDrive(const std::string& mountPoint) {
    std::vector<Backup> backups;
    // Both Timeshift snapshot folders are read and their backups merged into one list.
    for (const char* folder : {"/timeshift/snapshots", "/timeshift-btrfs/snapshots"}) {
        const auto snapshots = mountPoint + folder;
        bool denied = false;
        const auto names = sortedNames(snapshots, denied);
        // Any denied folder or info.json turns the whole answer into nullopt, which differs from
        // an empty list of backups.
        if (denied) return std::nullopt;
        for (const auto& name : names) {
            const auto info = readSmallFile(snapshots + "/" + name + "/info.json");
            if (info.state == Readable::denied) return std::nullopt;
            if (info.state != Readable::ok) continue;
            if (auto backup = parseSnapshotInfo(info.text, name)) backups.push_back(*backup);
        }
    }
    return sortedByDate(std::move(backups));
}

Status readStatus(const Roots& roots, ToolRunner& tools) {
    Status status;
    status.timeshiftInstalled = ::access(roots.timeshift.c_str(), X_OK) == 0;
    const auto config = readSmallFile(roots.timeshiftConfig);
    status.config = config.state;
    if (config.state == Readable::ok) {
        // A config file that is not a JSON object is reported as absent.
        if (auto parsed = parseTimeshiftConfig(config.text))
            status.settings = *parsed;
        else
            status.config = Readable::absent;
    }

    // An unreadable mount table gives empty text and so no mounts.
    const auto mounts = parseMounts(readSmallFile(roots.mounts).text);
    if (!status.settings.deviceUuid.empty()) {
        Destination destination{status.settings.deviceUuid, "Timeshift backup drive", std::nullopt};
        // The configured UUID is resolved through its by-uuid link, and mounts are matched by
        // their canonical device path.
        const auto device = realPath(roots.devicesByUuid + "/" + destination.uuid);
        for (const auto& mount : mounts) {
            if (!device || realPath(mount.device) != device) continue;
            destination.attached = diskAt(mount, roots.devicesByUuid);
            if (destination.attached) {
                // diskAt found the UUID by scanning; the configured one is stored instead, so the
                // destination keeps the exact value from the config.
                destination.attached->uuid = destination.uuid;
                destination.name = destination.attached->name;
                break;
            }
        }
        // Timeshift mounts its drive only while it works; otherwise only root can look.
        if (destination.attached) status.backups = backupsOnDrive(destination.attached->mountPoint);
        status.destination = std::move(destination);
    }

    for (const auto& mount : mounts) {
        const auto parent = parentOf(mount.mountPoint);
        const bool media = std::find(roots.mediaFolders.begin(), roots.mediaFolders.end(),
                                     parent) != roots.mediaFolders.end();
        // Only writable ext4 or btrfs mounts directly inside one of the media folders are offered.
        if (!media || mount.readOnly || (mount.type != "ext4" && mount.type != "btrfs")) continue;
        // The drive already chosen as the destination is not offered again.
        if (status.destination && status.destination->attached &&
            status.destination->attached->mountPoint == mount.mountPoint) {
            continue;
        }
        // Disks without a UUID are skipped, since the Timeshift config names its drive by UUID.
        if (auto disk = diskAt(mount, roots.devicesByUuid); disk && !disk->uuid.empty()) {
            status.attachedDisks.push_back(std::move(*disk));
        }
    }

    struct stat info {};
    // Snapper counts as configured as soon as its config file exists, whether or not the list
    // below succeeds.
    status.snapperConfigured = ::stat(roots.snapperConfig.c_str(), &info) == 0;
    if (status.snapperConfigured) {
        ToolOptions options;
        options.timeLimit = 20s;
        // A snapper that could not start leaves the section empty; one that
        // ran and refused is the root-only configuration most systems have.
        const auto listed =
            tools.runTool(roots.snapper, {"--jsonout", "-c", "root", "list"}, options);
        // Exit 0 without a timeout gives a parsed list; a non-zero exit is marked denied; output
        // that does not parse, or a timeout, is marked unreadable; a tool that could not start
        // leaves all three unset.
        if (listed && listed->status == 0 && !listed->timedOut)
            status.snapshots = parseSnapperList(listed->out);
        status.snapshotsDenied = listed && !listed->timedOut && listed->status != 0;
        status.snapshotsUnreadable = listed && !status.snapshots && !status.snapshotsDenied;
    }
    return status;
}

}  // namespace qb::backups
