#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace qb {

// A path the way a freedesktop .trashinfo record carries it: every byte but
// unreserved characters and "/" as "%XX" (upper-case hex).
std::string trashInfoPath(std::string_view path);

// "[Trash Info]\nPath=…\nDeletionDate=YYYY-MM-DDThh:mm:ss\n", the date in local time.
std::string trashInfoRecord(std::string_view path, std::time_t deleted);

inline constexpr const char* kTrashInfoSuffix = ".trashinfo";

// The Trash name for `name` with number `number` (0 for none): shortened,
// keeping a short extension, until it and its ".trashinfo" record fit within
// `nameLimit` bytes; "" when nothing sensible fits.
std::string trashName(const std::string& name, int number, std::size_t nameLimit);

struct TrashInfoWrite {
    int error = 0;             // 0 once the record is written; EEXIST when the name is taken
    bool writeFailed = false;  // created but not written whole, so removed again
    bool recordLeft = false;   // … and removing it failed too
};

// Reserves `name` in a Trash's info folder by creating `<name>.trashinfo`
// exclusively (never through a link) with `record`. `infoFolder` is a
// descriptor of that folder, or AT_FDCWD with `name` naming the record's whole
// path less the suffix.
[[nodiscard]] TrashInfoWrite writeTrashInfo(int infoFolder, const std::string& name,
                                            const std::string& record);

}  // namespace qb
