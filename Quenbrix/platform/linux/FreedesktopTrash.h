#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/Result.h"
#include "platform/Trash.h"

namespace qb {

// The freedesktop.org Trash (Trash specification 1.0), so a desktop file
// manager can list and restore what we trash.
//
// An item on the volume of `dataHome` goes to the home trash
// `<dataHome>/Trash` (files/ + info/<name>.trashinfo, absolute Path=); an item
// on another volume goes to that volume's `$topdir/.Trash/$uid` (when an admin
// made a sticky, non-link `.Trash`) or else `$topdir/.Trash-$uid` (relative
// Path=). Names are reserved by creating the .trashinfo with O_EXCL, and the
// item is moved with renameat2(RENAME_NOREPLACE) (link + unlink, or a
// placeholder folder for folders, where the file system lacks it), so nothing
// is ever overwritten. Nothing is ever copied: when no trash on the item's
// volume can be used, the move fails with a message saying so.
class FreedesktopTrash final : public Trash {
  public:
    // `dataHome`: $XDG_DATA_HOME, or ~/.local/share when it is unset.
    explicit FreedesktopTrash(std::string dataHome);

    TrashOutcome moveToTrash(const std::string& path) override;

    // The clock of DeletionDate (local time); tests pin it.
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };

    // "[Trash Info]\nPath=…\nDeletionDate=YYYY-MM-DDThh:mm:ss\n".
    static std::string trashInfo(const std::string& path,
                                 std::chrono::system_clock::time_point when);
    // RFC 2396 escaping of every byte but unreserved characters and "/".
    static std::string percentEncode(const std::string& path);
    static std::string percentDecode(const std::string& text);

  private:
    std::string dataHome_;
};

// Reserves the first free name in the freedesktop Trash folder `trash` (its
// files/ and info/ exist) for an item called `name`: "name", then
// "stem.2.ext", "stem.3.ext", …, shortened to fit the file system, by
// creating info/<name>.trashinfo exclusively with `record`. Hands back the
// reserved name, or the errno of what failed.
Expected<std::string> reserveTrashName(const std::string& trash, const std::string& name,
                                       const std::string& record);

// The data home the product uses: $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string defaultDataHome(const std::string& home);

}  // namespace qb
