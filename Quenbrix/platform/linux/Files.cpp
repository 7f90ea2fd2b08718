/*
 * Linux file helpers: reading a whole file or a bounded regular file, deleting a folder tree,
 * creating a chain of folders, and moving an item without ever replacing what is at the
 * destination. removeTree unlinks a plain item at once; for a folder, emptyOpenFolder works
 * through open descriptors, listing entries with namesIn and recursing into subfolders.
 * moveNoReplace tries renameat2 with RENAME_NOREPLACE first. Where the file system refuses that
 * flag, it falls back to link and unlink for files, or to an empty placeholder folder for folders.
 * unescapeMountField turns the octal escapes of /proc mount tables back into bytes.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shared/UniqueFd.h"

namespace qb {
namespace {

// O_NOFOLLOW makes opening a symlink fail, so emptying a tree never follows a link out of it; such
// links are removed by unlinkat as plain entries.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in an open folder from its start, "." and ".." left out; nothing
// when it can't be read.
std::optional<std::vector<std::string>> namesIn(int folder) {
    // emptyOpenFolder lists the same descriptor on every pass, and the dup shares its offset, so
    // without this rewind a second listing would start at the end and come back empty.
    if (::lseek(folder, 0, SEEK_SET) != 0) return std::nullopt;
    const int copy = ::dup(folder);  // shares the offset; closedir closes only the copy
    DIR* stream = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!stream) {
        if (copy >= 0) ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on error, and only an error sets errno, so it is
    // cleared first.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const bool complete = errno == 0;
    ::closedir(stream);
    if (!complete) return std::nullopt;
    return names;
}

// Empties the open folder; the errno of the first entry that stayed, 0 when
// none did. Lists again after each pass: names go as we remove them.
int emptyOpenFolder(int folder) {
    // Only the first error is kept; later failures don't overwrite it.
    int first = 0;
    const auto note = [&first](int error) {
        if (first == 0) first = error;
    };
    // Passes repeat until the folder lists empty or a whole pass removes nothing.
    for (;;) {
        const auto names = namesIn(folder);
        if (!names) {
            note(errno != 0 ? errno : EIO);
            break;
        }
        if (names->empty()) break;
        bool progress = false;
        for (const auto& name : *names) {
            // Flag 0 removes anything but a folder; on a folder Linux answers EISDIR, and EPERM is
            // accepted too, since unlink may report that for folders.
            if (::unlinkat(folder, name.c_str(), 0) == 0) {
                progress = true;
                continue;
            }
            if (errno != EISDIR && errno != EPERM) {
                // ENOENT means the entry went away during the pass, which is the wanted end, so it
                // is not noted.
                if (errno != ENOENT) note(errno);
                continue;
            }
            const UniqueFd child(::openat(folder, name.c_str(), kFolderFlags));
            if (!child) {
                note(errno);
                continue;
            }
            // A subfolder's inner error is noted, but removing the subfolder is still tried, so a
            // partial failure can't block its siblings.
            if (const int inside = emptyOpenFolder(child.get())) note(inside);
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) {
                progress = true;
            } else {
                note(errno);
            }
        }
        // For example, if one undeletable file is left among others, pass one removes the rest
        // (progress), pass two removes nothing and stops, and `first` holds that file's errno.
        if (!progress) break;
    }
    return first;
}

}  // namespace

// Examples: "/a/b" gives "/a"; "/a" and a path without any slash both give "/".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == 0 || slash == std::string::npos) return "/";
    return path.substr(0, slash);
}

// Reads in 64 KiB chunks and retries reads interrupted by a signal; a failed open or read gives
// nothing, never a partial text.
std::optional<std::string> readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

// A file or symlink goes with the first unlink; only a folder is opened and emptied.
Status removeTree(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return {};
    if (errno != EISDIR && errno != EPERM) return errnoError(errno);
    UniqueFd folder(::open(path.c_str(), kFolderFlags));
    if (!folder) return errnoError(errno);
    const int inside = emptyOpenFolder(folder.get());
    // The descriptor is closed before rmdir.
    folder.reset();
    // When rmdir fails, an error from inside is preferred, as it says why the folder was not
    // empty.
    if (::rmdir(path.c_str()) != 0) return errnoError(inside != 0 ? inside : errno);
    return {};
}

SmallFile readSmallRegularFile(const std::string& path, std::size_t limit) {
    // O_NONBLOCK keeps the open of a FIFO from blocking before fstat can reject it; O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {errno, std::nullopt};
    struct stat info {};
    SmallFile file;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= limit) {
        // One byte of room past the limit tells a file that grew since fstat.
        std::string text(limit + 1, '\0');
        std::size_t filled = 0;
        while (filled < text.size()) {
            const auto got = ::read(fd, text.data() + filled, text.size() - filled);
            // A read that hits the end or fails stops the loop.
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        // For example, with limit 10 and a file grown to 12 bytes since fstat, 11 bytes are read,
        // 11 > 10, and no text is handed back.
        if (filled <= limit) {
            text.resize(filled);
            file.text = std::move(text);
        }
    }
    ::close(fd);
    return file;
}

// For "/a/b/c" this runs mkdir on "/a", then "/a/b", ignoring failures for folders that exist.
// Searching from index 1 skips the leading slash.
bool makeFolderChain(const std::string& path, unsigned mode) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), mode);
    }
    // Only the final folder's failure counts, and an existing one is fine. lstat then requires a
    // real folder, not a link to one.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int renameWithFlags(const std::string& from, const std::string& to, unsigned flags) {
    // Called through syscall, so no libc wrapper for renameat2 is needed.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) {
        return 0;
    }
    return errno;
}

// These errors mean the kernel or file system doesn't support the flags, not that this particular
// move failed.
bool renameFlagRefused(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

namespace {

// The errno of one no-replace move, 0 on success.
int moveNoReplaceErrno(const std::string& from, const std::string& to) {
    const int error = renameWithFlags(from, to, RENAME_NOREPLACE);
    // Only an unsupported-flag refusal falls back; every other error, such as EEXIST, is final.
    if (error == 0 || !renameFlagRefused(error)) return error;
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) {
        // link() fails with EEXIST rather than replace anything.
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return errno;
        // If the source can't be unlinked, the new link is removed so the item doesn't end up
        // under both names.
        if (::unlink(from.c_str()) != 0) {
            const int unlinkError = errno;
            ::unlink(to.c_str());
            return unlinkError;
        }
        return 0;
    }
    // Folders cannot be hard-linked: reserve the name with an empty folder of
    // our own, which rename may replace (it never replaces a non-empty one).
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    // On failure the placeholder is removed so no empty folder is left behind at the destination.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int renameError = errno;
        ::rmdir(to.c_str());
        return renameError;
    }
    return 0;
}

}  // namespace

// Wraps the errno with both paths in the message; success is an empty Status.
Status moveNoReplace(const std::string& from, const std::string& to) {
    const int error = moveNoReplaceErrno(from, to);
    if (error == 0) return {};
    return errnoError(error, "couldn't move " + from + " to " + to);
}

// Mount tables write space, tab, newline and backslash as a backslash and three octal digits. For
// example, "a\040b" becomes "a b" (0*64+4*8+0 = 32). A backslash not followed by three octal
// digits is copied as is.
std::string unescapeMountField(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace qb
