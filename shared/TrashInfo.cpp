/*
 * Builds and reserves freedesktop Trash entries. trashName fits a name plus its .trashinfo suffix
 * into a byte limit, and trashInfoRecord formats the record with a percent-escaped path and a
 * local deletion date. writeTrashInfo creates the record exclusively, so claiming a name and
 * writing its record happen in one step. When the write fails, it tries to take the record away
 * again.
 */
#include "shared/TrashInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shared/UniqueFd.h"

namespace qb {

std::string trashName(const std::string& name, int number, std::size_t nameLimit) {
    const std::string suffix = number == 0 ? std::string() : " " + std::to_string(number);
    const std::size_t reserved = suffix.size() + std::strlen(kTrashInfoSuffix);
    // For "report.pdf" with number 2 and a limit of 255, reserved is 2 + 10 = 12, so the result is
    // "report.pdf 2" unchanged.
    if (name.size() + reserved <= nameLimit) return name + suffix;
    if (reserved >= nameLimit) return {};
    const std::size_t room = nameLimit - reserved;
    // Keep the extension when there is one worth keeping: a dot that is not the
    // first character, followed by a short run of bytes.
    std::string extension;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16 &&
        name.size() - dot < room) {
        extension = name.substr(dot);
    }
    // For "averyverylongname.txt" (21 bytes), number 0 and a limit of 20: room is 10, the
    // extension ".txt" is kept, and keep = min(6, 17) = 6. That gives "averyv.txt", whose record
    // name is exactly 20 bytes.
    std::size_t keep = std::min(room - extension.size(), name.size() - extension.size());
    // Never cut a UTF-8 sequence in two.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    if (keep == 0) return {};
    return name.substr(0, keep) + extension + suffix;
}

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of zero bytes sets EIO, so the caller reads a real error from errno rather than
        // a stale one.
        if (wrote == 0) errno = EIO;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

std::string trashInfoPath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte) || byte == '/') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0x0F];
        }
    }
    return escaped;
}

std::string trashInfoRecord(std::string_view path, std::time_t deleted) {
    std::tm local{};
    ::localtime_r(&deleted, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + trashInfoPath(path) + "\nDeletionDate=" + date + "\n";
}

TrashInfoWrite writeTrashInfo(int infoFolder, const std::string& name, const std::string& record) {
    const std::string recordName = name + kTrashInfoSuffix;
    UniqueFd file(::openat(infoFolder, recordName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return {errno, false, false};
    // The result of close is checked too, because a write can still fail to be stored when the
    // file is closed.
    if (writeAll(file.get(), record) && ::close(file.release()) == 0) return {};
    // errno is saved first, because the reset and unlinkat below may overwrite it.
    const int error = errno != 0 ? errno : EIO;
    file.reset();
    // The partial record is removed so that the name is not left claimed by a broken record;
    // recordLeft reports when that fails.
    const bool removed = ::unlinkat(infoFolder, recordName.c_str(), 0) == 0;
    return {error, true, !removed};
}

}  // namespace qb
