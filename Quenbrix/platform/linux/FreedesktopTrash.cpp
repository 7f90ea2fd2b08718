#include "platform/linux/FreedesktopTrash.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/Files.h"
#include "shared/TrashInfo.h"

namespace qb {
namespace {

std::string errorText(int error) {
    return std::strerror(error);
}

bool isBelow(const std::string& path, const std::string& mount) {
    if (mount == "/") return true;
    return path == mount || (path.starts_with(mount) && path[mount.size()] == '/');
}

// The mount point holding `realLocation` (the longest mount point above it).
std::string topDirectory(const std::string& realLocation) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, best;
    while (std::getline(mounts, line)) {
        // id parent major:minor root mountpoint …
        size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field) {
            at = line.find(' ', at);
            if (at != std::string::npos) ++at;
        }
        if (at == std::string::npos) continue;
        const auto end = line.find(' ', at);
        const auto mount = unescapeMountField(std::string_view(line).substr(
            at, end == std::string::npos ? std::string::npos : end - at));
        if (isBelow(realLocation, mount) && mount.size() >= best.size()) best = mount;
    }
    if (!best.empty()) return best;
    // No mount table: climb while the device stays the same.
    struct stat info {};
    if (::lstat(realLocation.c_str(), &info) != 0) return "/";
    std::string dir = parentOf(realLocation);
    for (;;) {
        if (dir == "/") return dir;
        struct stat up {};
        if (::stat(parentOf(dir).c_str(), &up) != 0 || up.st_dev != info.st_dev) return dir;
        dir = parentOf(dir);
    }
}

// A trash directory ready to take items: its files/ and info/ exist.
bool prepareTrash(const std::string& trash) {
    return makeFolderChain(trash, 0700) && makeFolderChain(trash + "/files", 0700) &&
           makeFolderChain(trash + "/info", 0700);
}

struct TrashPlace {
    std::string dir;
    std::string topdir;  // "" for the home trash (absolute Path=)
};

std::string splitExtension(const std::string& name, std::string& extension) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        extension.clear();
        return name;
    }
    extension = name.substr(dot);
    return name.substr(0, dot);
}

// Room for ".9999" between a shortened stem and its extension.
constexpr std::size_t kNumberRoom = 5;

// Reserves a name in `place` and moves the item there. 0 on success, else the
// errno of what failed; EXDEV means the trash is on another file system.
int trashInto(const TrashPlace& place, const std::string& item, const std::string& recorded,
              std::chrono::system_clock::time_point when, std::string& trashedPath) {
    const auto record = FreedesktopTrash::trashInfo(recorded, when);
    // Another program may take the reserved name in files/ before the move: then the next.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto name = reserveTrashName(place.dir, lastComponent(item), record);
        if (!name) return name.error().code;
        const auto destination = place.dir + "/files/" + *name;
        const auto moved = moveNoReplace(item, destination);
        if (moved) {
            trashedPath = destination;
            return 0;
        }
        ::unlink((place.dir + "/info/" + *name + kTrashInfoSuffix).c_str());
        const int error = moved.error().code;
        if (error != EEXIST && error != ENOTEMPTY) return error;
    }
    return EEXIST;
}

}  // namespace

Expected<std::string> reserveTrashName(const std::string& trash, const std::string& name,
                                       const std::string& record) {
    // A name near the file system's limit would leave no room for ".trashinfo"
    // or a number: it is shortened first, keeping its extension, as the record
    // keeps the whole original path anyway.
    const long limit = ::pathconf((trash + "/info").c_str(), _PC_NAME_MAX);
    const std::size_t nameLimit = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    const auto base = trashName(name, 0, nameLimit - kNumberRoom);
    if (base.empty()) return errnoError(ENAMETOOLONG);
    std::string extension;
    const auto stem = splitExtension(base, extension);
    for (int n = 1; n < 10000; ++n) {
        const auto candidate = n == 1 ? base : stem + "." + std::to_string(n) + extension;
        struct stat existing {};
        if (::lstat((trash + "/files/" + candidate).c_str(), &existing) == 0) continue;
        const auto written = writeTrashInfo(AT_FDCWD, trash + "/info/" + candidate, record);
        if (written.writeFailed) return errnoError(EIO);
        if (written.error == EEXIST) continue;
        if (written.error != 0) return errnoError(written.error);
        return candidate;
    }
    return errnoError(EEXIST);
}

FreedesktopTrash::FreedesktopTrash(std::string dataHome) : dataHome_(std::move(dataHome)) {}

std::string defaultDataHome(const std::string& home) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    return home + "/.local/share";
}

std::string FreedesktopTrash::percentEncode(const std::string& path) {
    return trashInfoPath(path);
}

std::string FreedesktopTrash::percentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto digits = text.substr(i + 1, 2);
            if (digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 16));
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string FreedesktopTrash::trashInfo(const std::string& path,
                                        std::chrono::system_clock::time_point when) {
    return trashInfoRecord(path, std::chrono::system_clock::to_time_t(when));
}

TrashOutcome FreedesktopTrash::moveToTrash(const std::string& path) {
    if (path.empty() || path.front() != '/') return {false, "", "The path is not absolute."};
    std::string item = path;
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    struct stat info {};
    if (item == "/" || ::lstat(item.c_str(), &info) != 0) {
        return {false, "", "“" + item + "” is not there."};
    }
    // Where the item really lives (its folder's links resolved; the item itself not followed).
    const auto folder = realPath(parentOf(item));
    if (!folder) return {false, "", "Can't read the folder of “" + item + "”."};
    const auto location = (*folder == "/" ? "" : *folder) + "/" + lastComponent(item);
    const auto when = now();
    std::string trashed;

    // The home trash, when the item is on its volume.
    const auto homeTrash = dataHome_ + "/Trash";
    struct stat dataInfo {};
    if (makeFolderChain(dataHome_, 0700) && ::stat(dataHome_.c_str(), &dataInfo) == 0 &&
        dataInfo.st_dev == info.st_dev) {
        if (!prepareTrash(homeTrash)) {
            return {false, "", "Can't set up the Trash folder " + homeTrash + "."};
        }
        const int result = trashInto({homeTrash, ""}, item, location, when, trashed);
        if (result == 0) return {true, trashed, ""};
        if (result != EXDEV) {
            return {false, "",
                    "Can't move “" + lastComponent(item) + "” to the Trash: " + errorText(result)};
        }
        // Same device but another mount (a bind mount): that mount's own trash.
    }

    // The trash of the item's own volume.
    const auto topdir = topDirectory(location);
    const auto uid = std::to_string(::getuid());
    const auto relative = location.substr(topdir == "/" ? 1 : topdir.size() + 1);
    std::vector<TrashPlace> places;
    const auto shared = (topdir == "/" ? "" : topdir) + "/.Trash";
    struct stat sharedInfo {};
    if (::lstat(shared.c_str(), &sharedInfo) == 0 && S_ISDIR(sharedInfo.st_mode) &&
        (sharedInfo.st_mode & S_ISVTX)) {
        places.push_back({shared + "/" + uid, topdir});
    }
    places.push_back({(topdir == "/" ? "" : topdir) + "/.Trash-" + uid, topdir});
    std::string lastError = "no Trash folder can be made there";
    for (const auto& place : places) {
        struct stat existing {};
        if (::lstat(place.dir.c_str(), &existing) == 0 &&
            (!S_ISDIR(existing.st_mode) || existing.st_uid != ::getuid())) {
            continue;  // a link or someone else's: never trust it
        }
        if (!prepareTrash(place.dir)) continue;
        const int result = trashInto(place, item, relative, when, trashed);
        if (result == 0) return {true, trashed, ""};
        lastError = errorText(result);
    }
    return {false, "",
            "Can't move “" + lastComponent(item) + "” to the Trash of its volume (" + topdir +
                "): " + lastError + ". Nothing was copied or deleted."};
}

}  // namespace qb
