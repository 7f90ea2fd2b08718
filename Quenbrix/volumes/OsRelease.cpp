/*
 * Finds the name of the operating system installed on a mounted file system. readOsRelease opens
 * the mount point as an O_PATH directory handle and tries etc/os-release, then usr/lib/os-release,
 * through openInside, so every lookup stays beneath that handle. The first candidate that
 * readSmallRegularFile accepts as a small regular file decides the answer. Its text goes to
 * prettyNameOf, which takes the PRETTY_NAME value, strips quotes and blanks, and falls back to
 * "Linux".
 */
#include "volumes/OsRelease.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Text.h"
#include "shared/UniqueFd.h"

namespace qb::volumes {
namespace {

// Opens `relative` with openat2 against the mount's directory handle and retries only on EINTR and
// EAGAIN. Any other failure gives an empty UniqueFd, which readOsRelease treats as "try the next
// candidate". That includes a link as the last component (O_NOFOLLOW), a path that would leave the
// mount (RESOLVE_BENEATH) and a magic link such as those under /proc (RESOLVE_NO_MAGICLINKS).
UniqueFd openInside(int mountFd, const char* relative) {
    open_how how{};
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, mountFd, relative, &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        if (errno != EINTR && errno != EAGAIN) return UniqueFd();
    }
}

std::optional<std::string> readSmallRegularFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // The size is checked on the open handle before any read, so an oversized file is never
    // buffered. A negative st_size is refused rather than cast to a huge size_t.
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > kOsReleaseLimit)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        // The file may have grown since fstat; the cap holds regardless.
        if (text.size() > kOsReleaseLimit) return std::nullopt;
    }
    return text;
}

// A value of an os-release line: unquoted, shell-style escapes undone.
std::string unquoted(std::string_view value) {
    // Only a value wrapped in a matching pair of quotes is unquoted. Inside double quotes a
    // backslash is dropped and the next character is kept, so "a\"b" gives a"b, while
    // single-quoted text is copied as is. A lone or mismatched quote leaves the value untouched.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

}  // namespace

// The key must begin the line. A PRETTY_NAME that is blank after unquoting and trimming spaces and
// tabs is skipped, and later lines are still searched. Example: PRETTY_NAME="  My OS " yields "My
// OS".
std::string prettyNameOf(std::string_view text) {
    for (const auto line : splitLines(text)) {
        constexpr std::string_view key = "PRETTY_NAME=";
        if (line.starts_with(key)) {
            auto value = unquoted(line.substr(key.size()));
            const auto first = value.find_first_not_of(" \t");
            const auto last = value.find_last_not_of(" \t");
            if (first != std::string::npos) return value.substr(first, last - first + 1);
        }
    }
    return "Linux";
}

std::optional<std::string> readOsRelease(const std::string& mount) {
    // An empty or relative mount is refused before anything is opened.
    if (mount.empty() || mount.front() != '/') return std::nullopt;
    const UniqueFd root(::open(mount.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::nullopt;
    for (const char* candidate : {"etc/os-release", "usr/lib/os-release"}) {
        const auto fd = openInside(root.get(), candidate);
        if (!fd) continue;
        if (auto text = readSmallRegularFile(fd.get())) return prettyNameOf(*text);
    }
    return std::nullopt;
}

}  // namespace qb::volumes
