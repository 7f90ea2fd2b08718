#pragma once

// Path and move primitives shared by everything that moves or inspects items.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"
#include "shared/PathText.h"  // lastComponent, standardPath, realPath

namespace qb {

// The folder holding `path` ("/" for a top-level item or a bare name).
std::string parentOf(const std::string& path);

// The whole content of a file, or nothing when it cannot be opened or read to
// the end. Never throws: a /proc file whose process ends while it is read
// fails its read (ESRCH), which a stream buffer would turn into an exception.
std::optional<std::string> readWholeFile(const std::string& path);

// A regular file of at most `limit` bytes, links followed, opened so that a
// FIFO or a device never blocks. `text` is set when it was read; otherwise
// `error` is the errno of a failed open, or 0 when something was there but it
// was not a small regular file.
struct SmallFile {
    int error = 0;
    std::optional<std::string> text;
};
SmallFile readSmallRegularFile(const std::string& path, std::size_t limit);

// A field of /proc/self/mounts or mountinfo as bytes: the kernel writes space,
// tab, newline and backslash as three octal digits ("\040"). Anything else
// after a backslash is kept as it stands — the table is read, never trusted.
std::string unescapeMountField(std::string_view field);

// Deletes an item and, for a folder, everything below it, walking relative to
// open folder descriptors: a link is removed as a link, never followed. The
// error is the errno of the first thing that stayed (ENOENT when nothing was there).
[[nodiscard]] Status removeTree(const std::string& path);

// Creates `path` and any missing folders above it with `mode`; true when
// `path` is a folder (not a link to one) afterwards.
bool makeFolderChain(const std::string& path, unsigned mode);

// Renames `from` to `to` without ever replacing anything at `to`:
// renameat2(RENAME_NOREPLACE), falling back where the file system refuses the
// flag to link + unlink (files) or a placeholder folder of our own (folders).
// Fails with the errno (EEXIST when `to` is taken, EXDEV across volumes).
[[nodiscard]] Status moveNoReplace(const std::string& from, const std::string& to);

// renameat2 with `flags`: 0 on success, else the errno.
int renameWithFlags(const std::string& from, const std::string& to, unsigned flags);
// Whether renameat2 failed because the file system doesn't offer the flag.
bool renameFlagRefused(int error);

}  // namespace qb
