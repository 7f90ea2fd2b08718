/*
 * Reads a /proc-style tree to tell what the user has running, so a cleanup can hold back folders
 * in use. Names come from each process's comm file and executable link, lower-cased through GLib
 * so invalid UTF-8 still compares. belongsToRunningApp matches a name against them exactly, by its
 * last dotted piece, or by substring for longer names. readOpenPaths gathers the absolute targets
 * of a user's fd and cwd links into a sorted set, which covers queries by prefix. fileLockedIn
 * scans /proc/locks text for one device and inode.
 */
#include "tidy/Running.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>

#include "platform/Files.h"

namespace qb {
namespace {

// isOwnName matches these as substrings of a lower-cased name.
constexpr std::array<std::string_view, 2> kOwnNames{"com.morvetan.quenbrix", "quenbrix"};

// "" when the process has gone meanwhile.
std::string readSmallFile(const std::string& path) {
    return readWholeFile(path).value_or("");
}

bool allDigits(const char* text) {
    if (*text == '\0') return false;
    for (; *text; ++text) {
        if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

// Where a /proc link points, "" when unreadable; a removed file reads "/x (deleted)".
std::string linkTarget(const std::string& link) {
    std::string target(4096, '\0');
    // readlink doesn't add a terminator, so the string is cut to the returned length instead of
    // relying on a NUL.
    const auto length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0) return {};
    target.resize(static_cast<size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    // Dropping the marker lets a removed file's former path compare with ordinary paths.
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return target;
}

std::string executableName(const std::string& processFolder) {
    const auto target = linkTarget(processFolder + "/exe");
    if (target.empty()) return {};
    // With no slash, rfind returns npos, npos + 1 wraps to 0, and the whole target is kept.
    return target.substr(target.rfind('/') + 1);
}

template <typename Visit>
void forEachProcess(const std::string& procRoot, Visit&& visit) {
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        // Only all-digit names are process folders; "self" and other entries are skipped.
        if (allDigits(entry->d_name)) visit(procRoot + "/" + entry->d_name, entry->d_name);
    }
    ::closedir(dir);
}

// Reads one unsigned number in `base` from the front of `text`, dropping it.
bool takeNumber(std::string_view& text, unsigned long long& value, int base) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // A field with no leading digit, or a number too big for the type, fails, and the text is left
    // untouched.
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// "08:02:1312" (major and minor in hex, inode in decimal) names this file.
bool namesFile(std::string_view field, dev_t device, ino_t inode) {
    unsigned long long major = 0, minor = 0, number = 0;
    // "08:02:1312" reads major 0x08, then minor 0x02, then inode 1312 in decimal. Any text left
    // after the inode rejects the field.
    if (!takeNumber(field, major, 16) || !field.starts_with(':')) return false;
    field.remove_prefix(1);
    if (!takeNumber(field, minor, 16) || !field.starts_with(':')) return false;
    field.remove_prefix(1);
    if (!takeNumber(field, number, 10) || !field.empty()) return false;
    return major == ::major(device) && minor == ::minor(device) && number == inode;
}

// com.vendor.slack → slack; empty pieces (doubled or trailing dots) don't count.
std::string_view lastDottedPiece(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

std::string lowerName(std::string_view name) {
    // name need not be NUL-terminated because its length is passed. make_valid hands strdown valid
    // UTF-8, and both GLib buffers are freed once copied.
    gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    gchar* lower = g_utf8_strdown(valid, -1);
    std::string result(lower);
    g_free(lower);
    g_free(valid);
    return result;
}

bool isOwnName(std::string_view name) {
    const auto lower = lowerName(name);
    for (const auto own : kOwnNames) {
        if (lower.find(own) != std::string::npos) return true;
    }
    return false;
}

RunningNames runningNamesFrom(const std::vector<std::string>& processNames) {
    RunningNames names;
    for (const auto& name : processNames) {
        if (!name.empty()) names.insert(lowerName(name));
    }
    return names;
}

bool belongsToRunningApp(std::string_view name, const RunningNames& running) {
    const auto n = lowerName(name);
    // Checks run from strictest to loosest: exact name, last dotted piece, then containment either
    // way. "org.example.editor" matches a running "editor" through its last piece.
    if (running.contains(n)) return true;
    const auto piece = lastDottedPiece(n);
    if (!piece.empty() && running.contains(std::string(piece))) return true;
    // Lengths count characters (g_utf8_strlen), not bytes. Either side shorter than four
    // characters is kept out of substring matching, so a short name like "sh" can't claim
    // unrelated folders.
    if (g_utf8_strlen(n.c_str(), -1) < 4) return false;
    for (const auto& s : running) {
        if (g_utf8_strlen(s.c_str(), -1) < 4) continue;
        if (n.find(s) != std::string::npos || s.find(n) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> readProcessNames(const std::string& procRoot) {
    std::vector<std::string> names;
    forEachProcess(procRoot, [&](const std::string& folder, const char*) {
        // An empty cmdline also covers a process that exited mid-scan, since a failed read gives
        // "".
        if (readSmallFile(folder + "/cmdline").empty()) return;
        auto comm = readSmallFile(folder + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (!comm.empty()) names.push_back(std::move(comm));
        auto exe = executableName(folder);
        if (!exe.empty()) names.push_back(std::move(exe));
    });
    return names;
}

bool OpenPaths::covers(const std::string& path) const {
    // lower_bound of path + "/" lands on the first entry at or after it, and every entry under the
    // folder sorts together from there, so one element decides. With {"/a/b/c"}, "/a/b" is
    // covered, but "/a/bx" is not, because "/a/b/c" sorts before "/a/bx/".
    if (paths_.contains(path)) return true;
    const auto below = path + "/";
    const auto it = paths_.lower_bound(below);
    return it != paths_.end() && it->starts_with(below);
}

OpenPaths readOpenPaths(const std::string& procRoot, uid_t uid, pid_t self) {
    std::set<std::string> paths;
    const auto selfName = std::to_string(self);
    const auto keep = [&](std::string target) {
        // Sockets, pipes and anonymous files read "socket:[…]" and the like.
        if (target.starts_with('/')) paths.insert(std::move(target));
    };
    forEachProcess(procRoot, [&](const std::string& folder, const char* pid) {
        struct stat info {};
        // The owner of the /proc/<pid> folder is the process's user. The own pid is compared as
        // text against the entry name.
        if (selfName == pid || ::stat(folder.c_str(), &info) != 0 || info.st_uid != uid) return;
        keep(linkTarget(folder + "/cwd"));
        const auto fds = folder + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (!dir) return;
        while (const dirent* entry = ::readdir(dir)) {
            // Each numeric fd entry is a link to what that descriptor holds; non-path targets are
            // filtered out by keep.
            if (allDigits(entry->d_name)) keep(linkTarget(fds + "/" + entry->d_name));
        }
        ::closedir(dir);
    });
    return OpenPaths(std::move(paths));
}

bool fileLockedIn(std::string_view procLocks, dev_t device, ino_t inode) {
    while (!procLocks.empty()) {
        const auto end = std::min(procLocks.find('\n'), procLocks.size());
        std::string_view line = procLocks.substr(0, end);
        procLocks.remove_prefix(std::min(end + 1, procLocks.size()));
        // A lock waiting for another ("1: -> POSIX …") holds nothing yet.
        if (line.find("->") != std::string_view::npos) continue;
        // id:, kind, ADVISORY/MANDATORY, READ/WRITE, pid, device:inode, start, end.
        int field = 0;
        while (!line.empty()) {
            const auto start = line.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            line.remove_prefix(start);
            const auto stop = std::min(line.find(' '), line.size());
            // The sixth whitespace-separated field is device:inode. In "1: POSIX ADVISORY WRITE
            // 812 08:02:1312 0 EOF" that is "08:02:1312"; extra spaces between columns are
            // skipped.
            if (++field == 6 && namesFile(line.substr(0, stop), device, inode)) return true;
            line.remove_prefix(stop);
        }
    }
    return false;
}

bool fileIsLocked(const std::string& file, const std::string& procLocksFile) {
    struct stat info {};
    // stat follows links, so the lock is looked up for the target's device and inode. A missing
    // file returns false.
    if (::stat(file.c_str(), &info) != 0) return false;
    return fileLockedIn(readSmallFile(procLocksFile), info.st_dev, info.st_ino);
}

}  // namespace qb
