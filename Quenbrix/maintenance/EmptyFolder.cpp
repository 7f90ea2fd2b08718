/*
 * Empties a folder without following links and without crossing into another file system.
 * emptyFolder opens the folder once, and emptyOpenFolder walks it depth first through descriptors:
 * it unlinks everything that is not a folder, and removes each subfolder after emptying it. Every
 * entry it meets is counted in the tally as removed or left. parseMountPoints takes the mount
 * point field from each line of mountinfo text.
 */
#include "maintenance/EmptyFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "platform/Files.h"
#include "shared/UniqueFd.h"

namespace qb {
namespace {

// With O_NOFOLLOW and O_DIRECTORY, opening a link fails instead of reaching its target; O_CLOEXEC
// closes the descriptor in programs started later.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names inside an open folder, "." and ".." left out.
std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    // closedir also closes the descriptor that fdopendir took, so a duplicate is handed over and
    // the caller's descriptor stays open for the unlinkat calls that follow.
    const int copy = ::dup(folder);
    if (copy < 0) return names;
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return names;
}

void emptyOpenFolder(int folder, dev_t device, EmptyTally& tally) {
    for (const auto& name : namesIn(folder)) {
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW reports a link as a link, so the next test sends it to unlinkat
        // rather than into the recursion.
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ++tally.left;
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            if (::unlinkat(folder, name.c_str(), 0) == 0) {
                ++tally.removed;
            } else {
                ++tally.left;
            }
            continue;
        }
        if (info.st_dev != device) {
            ++tally.left;  // a mount point: another file system's contents are not ours to empty
            continue;
        }
        // The entry is opened and its device and inode are compared with the earlier fstatat
        // before recursing.
        const UniqueFd child(::openat(folder, name.c_str(), kFolderFlags));
        struct stat opened {};
        if (!child || ::fstat(child.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
            opened.st_ino != info.st_ino) {
            ++tally.left;  // swapped for something else between the look and the open
            continue;
        }
        emptyOpenFolder(child.get(), device, tally);
        // Removing an emptied subfolder fails when anything inside it was left, so the subfolder
        // is counted as left too; a folder holding two files ends with removed at 3.
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) {
            ++tally.removed;
        } else {
            ++tally.left;
        }
    }
}

}  // namespace

EmptyTally emptyFolder(const std::string& folder) {
    EmptyTally tally;
    // A path that is missing, a link or not a folder fails here and sets missing; the folder
    // itself is never removed.
    const UniqueFd root(::open(folder.c_str(), kFolderFlags));
    struct stat info {};
    if (!root || ::fstat(root.get(), &info) != 0) {
        tally.missing = true;
        return tally;
    }
    emptyOpenFolder(root.get(), info.st_dev, tally);
    return tally;
}

std::vector<std::string> parseMountPoints(const std::string& mountinfo) {
    std::vector<std::string> points;
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The fifth field of a mountinfo line is the mount point; lines with too few fields or a
        // relative point are skipped.
        if (!(fields >> id >> parent >> device >> root >> point) || !point.starts_with('/')) {
            continue;
        }
        points.push_back(unescapeMountField(point));
    }
    return points;
}

}  // namespace qb
