/*
 * Handles the disk map page's item messages: removal to the Trash or permanently, moving into a
 * chosen folder, zipping, item info, copying paths, preview and opening. The removal, move and zip
 * handlers first screen the page's paths with screenForRemoval and post a cancelled "daResult" at
 * once when none pass. Otherwise they do the file work through answerDestructiveInBackground,
 * whose lambda returns the JSON result. Removal crosses threads three times: sizes are summed on a
 * background queue, the confirmation alert is asked on the main thread via onMain, and the removal
 * runs on a worker. Permanent deletion appends a manifest line before it touches an item, and the
 * removal, move and zip results carry the processed paths, the failed names and the home volume's
 * free space.
 */
#include "diskmap/ItemActions.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "diskmap/FileOps.h"
#include "diskmap/ItemOps.h"
#include "diskmap/Safety.h"
#include "manifest/DeleteManifest.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "platform/Volume.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

using nlohmann::json;

// Category written into every DELETED and FAILED manifest line from these actions.
constexpr const char* kManifestCategory = "diskmap";

// plural(1, "item") gives "1 item", while plural(3, "item") gives "3 items"; zero also takes the
// "s".
std::string plural(std::int64_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

json names(const std::vector<std::string>& list) {
    return json(list);
}

// A cancelled result whose message is followed by the skipped list, so the page can say why each
// path was refused.
json nothingAllowed(const char* op, const char* text, const Screening& screening) {
    return {{"op", op},
            {"cancelled", true},
            {"msg", std::string(text) + skippedNote(screening.refused)}};
}

json cancelled(const char* op) {
    return {{"op", op}, {"cancelled", true}};
}

// Valid UTF-8 is uppercased through GLib so non-ASCII letters change too; invalid text falls back
// to changing ASCII a–z only and leaves every other byte as it is.
std::string upperText(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
        std::string result(upper);
        g_free(upper);
        return result;
    }
    std::string result = text;
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// ---- "trash" and "deletePerm" ---------------------------------------------

struct RemovalTexts {
    // Per-mode wording: op names the result for the page, nothing is the message when screening
    // allows no path, and style and button shape the confirmation alert.
    const char* op;
    const char* nothing;
    AlertStyle style;
    const char* button;
};

// The manifest line comes first: no line, no deletion. A deletion that stops
// half-way gets a FAILED line naming what stopped it.
bool deleteRecorded(Services& services, const std::string& path, std::int64_t size) {
    // One timestamp serves both the DELETED line and any FAILED line, so the two carry the same
    // time.
    const auto when = services.clock.now();
    const auto manifest = defaultManifestFile(services.home);
    // When the manifest cannot be written the item is left untouched and the caller counts it as
    // failed.
    if (!manifestAppend(manifest, deletedLine(when, kManifestCategory, size, path))) return false;
    const auto removed = removeTree(path);
    if (removed) return true;
    (void)manifestAppend(manifest,
                         failedLine(when, kManifestCategory, size, path,
                                    "could not be deleted completely: " +
                                        std::string(std::strerror(removed.error().code))));
    // A partial removal still returns false, so its size is not added to the freed total even if
    // some of it is gone.
    return false;
}

RemovalTexts removalTexts(bool permanent) {
    return permanent ? RemovalTexts{"delete", "Nothing could be deleted.", AlertStyle::critical,
                                    "Delete permanently"}
                     : RemovalTexts{"trash", "Nothing could be moved.", AlertStyle::warning,
                                    "Move to Trash"};
}

// Requires a non-empty screening.allowed, because the first path is quoted; removeItems returns
// early before calling this on an empty list.
void confirmAndRemove(PageBridge& bridge, bool permanent, const Screening& screening,
                      std::int64_t total) {
    Services& services = bridge.services();
    const auto texts = removalTexts(permanent);
    const auto count = static_cast<std::int64_t>(screening.allowed.size());
    // The quoted name is used only in the single-item wording.
    const auto quoted = "“" + lastComponent(screening.allowed[0]) + "”";

    AlertRequest alert;
    alert.style = texts.style;
    if (permanent) {
        alert.message = count == 1 ? "Permanently delete " + quoted + "?"
                                   : "Permanently delete " + std::to_string(count) + " items?";
        alert.informative = formatBytes(total) +
                            ". This does NOT go to the Trash — there is no undo." +
                            skippedNote(screening.refused);
    } else {
        alert.message = count == 1 ? "Move " + quoted + " to the Trash?"
                                   : "Move " + std::to_string(count) + " items to the Trash?";
        alert.informative = formatBytes(total) +
                            " — recoverable from the Trash until you empty it." +
                            skippedNote(screening.refused);
    }
    alert.buttons = {texts.button, "Cancel"};
    // The removal button is listed first, so any answer other than 0 (Cancel or otherwise) posts a
    // cancelled result and removes nothing.
    if (services.alerts.ask(alert) != 0) {
        bridge.postResult("daResult", cancelled(texts.op));
        return;
    }

    // Confirmed here; the removal itself runs on a worker, and quitting waits for it.
    bridge.answerDestructiveInBackground("daResult", [&services, permanent, texts, screening] {
        std::int64_t ok = 0, freed = 0;
        std::vector<std::string> failed;
        for (const auto& path : screening.allowed) {
            // Measured before removal, since afterwards there is nothing left to size; it counts
            // toward freed only when the item goes.
            const auto size = itemSize(path);
            // Permanent deletion goes through the manifest; the Trash path relies on the ok flag
            // of the trash service.
            const bool done = permanent ? deleteRecorded(services, path, size)
                                        : services.trash.moveToTrash(path).ok;
            if (done) {
                ++ok;
                freed += size;
            } else {
                failed.push_back(lastComponent(path));
            }
        }
        // With three allowed items and one failure the message reads "Deleted 2 — … freed." and
        // failed holds the third item's name.
        const auto msg =
            permanent ? "Deleted " + std::to_string(ok) + " — " + formatBytes(freed) + " freed."
                      : "Moved " + std::to_string(ok) + " to the Trash — " + formatBytes(freed) +
                            " reclaimable.";
        return json{{"op", texts.op},
                    {"ok", ok},
                    {"failed", names(failed)},
                    {"freed", freed},
                    {"paths", screening.allowed},
                    {"free", freeSpace(services.home)},
                    {"msg", msg}};
    });
}

// Removal screens with the owner check on, so items owned by another user are refused.
void removeItems(PageBridge& bridge, const Payload& payload, bool permanent) {
    Services& services = bridge.services();
    const auto texts = removalTexts(permanent);
    const auto screening = screenForRemoval(payload.stringList("paths"), true, services.home);
    if (screening.allowed.empty()) {
        bridge.postResult("daResult", nothingAllowed(texts.op, texts.nothing, screening));
        return;
    }
    // A folder's size is a walk: measured on a worker, then asked about on the main thread.
    services.queues.background([weak = bridge.weak_from_this(), permanent, screening] {
        std::int64_t total = 0;
        for (const auto& size : itemSizes(screening.allowed)) total += size;
        if (const auto strong = weak.lock()) {
            strong->onMain([permanent, screening, total](PageBridge& b) {
                confirmAndRemove(b, permanent, screening, total);
            });
        }
    });
}

// ---- "moveTo" -----------------------------------------------------------------

void moveTo(PageBridge& bridge, const Payload& payload) {
    Services& services = bridge.services();
    // Moving also checks the owner, since the original leaves its place.
    const auto screening = screenForRemoval(payload.stringList("paths"), true, services.home);
    if (screening.allowed.empty()) {
        bridge.postResult("daResult", nothingAllowed("move", "Nothing could be moved.", screening));
        return;
    }
    const auto count = static_cast<std::int64_t>(screening.allowed.size());
    const auto chosen = services.folders.chooseFolder("Move " + plural(count, "item") + " to…");
    // No folder, or an empty one, counts as a cancel.
    if (!chosen || chosen->empty()) {
        bridge.postResult("daResult", cancelled("move"));
        return;
    }
    // The standardized form of the chosen folder is used when standardPath yields one; an empty
    // result falls back to the folder as chosen.
    const auto folder = standardPath(*chosen).empty() ? *chosen : standardPath(*chosen);
    // Across volumes a move is a copy and a deletion: never on the main thread.
    bridge.answerDestructiveInBackground("daResult", [&services, folder, screening] {
        std::int64_t ok = 0;
        std::vector<std::string> failed;
        for (const auto& path : screening.allowed) {
            // moveInto picks the first free name in the folder; a failure is logged with its
            // description and the item's name is reported.
            if (const auto moved = moveInto(path, folder); moved) {
                ++ok;
            } else {
                g_warning("%s", moved.error().describe().c_str());
                failed.push_back(lastComponent(path));
            }
        }
        return json{{"op", "move"},
                    {"ok", ok},
                    {"failed", names(failed)},
                    {"paths", screening.allowed},
                    {"free", freeSpace(services.home)},
                    {"msg", "Moved " + std::to_string(ok) + " to " + lastComponent(folder) + "."}};
    });
}

// ---- "compress" (zip) -----------------------------------------------------------

void compress(PageBridge& bridge, const Payload& payload) {
    Services& services = bridge.services();
    // The level defaults to "med"; zipLevelFlag turns it into zip's flag.
    const char* flag = zipLevelFlag(payload.string("level", "med"));
    // The owner is not checked here because archiving keeps the originals; only the place rules
    // apply.
    const auto screening = screenForRemoval(payload.stringList("paths"), false, services.home);
    if (screening.allowed.empty()) {
        bridge.postResult("daResult",
                          nothingAllowed("zip", "Nothing could be archived.", screening));
        return;
    }
    const auto count = static_cast<std::int64_t>(screening.allowed.size());
    // The busy message is posted before the work starts, so the page can show progress while zip
    // runs.
    bridge.postResult("daBusy", {{"msg", "Archiving " + plural(count, "item") + "…"}});
    bridge.answerDestructiveInBackground("daResult", [&services, flag, paths = screening.allowed] {
        std::int64_t ok = 0, archived = 0, sourceTotal = 0;
        std::vector<std::string> failed;
        for (const auto& path : paths) {
            // The source size counts toward sourceTotal only when its archive is created, so the
            // saving compares matching items.
            const auto size = itemSize(path);
            if (const auto archiveSize = zipItem(services.tools, path, flag)) {
                ++ok;
                archived += *archiveSize;
                sourceTotal += size;
            } else {
                failed.push_back(lastComponent(path));
            }
        }
        // Sources of 100 MB archived into 40 MB report "60 MB smaller"; an archive larger than its
        // source is clamped to 0 rather than shown as negative.
        const auto msg = ok > 0
                             ? "Created " + plural(ok, "archive") + " — " + formatBytes(archived) +
                                   " (originals kept, " +
                                   formatBytes(std::max<std::int64_t>(sourceTotal - archived, 0)) +
                                   " smaller)."
                             : std::string("Couldn't create the archive.");
        return json{{"op", "zip"},
                    {"ok", ok},
                    {"failed", names(failed)},
                    {"free", freeSpace(services.home)},
                    {"paths", paths},
                    {"msg", msg}};
    });
}

// ---- "itemInfo" -------------------------------------------------------------------

json itemInfo(const std::string& path) {
    // Any value statx cannot provide keeps its zero or false start, so a missing or relative path
    // still gets a kind from its name, with zero sizes and times.
    const auto name = lastComponent(path);
    std::int64_t logical = 0, alloc = 0;
    bool compressed = false, directory = false;
    double modified = 0, created = 0;
    struct statx info {};
    // Never relative to our working folder; a final link is the item itself.
    if (path.starts_with("/") && ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                                         STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
        logical = static_cast<std::int64_t>(info.stx_size);
        directory = S_ISDIR(info.stx_mode);
        // Reported as compressed only when the filesystem both supports the attribute (mask) and
        // sets it.
        compressed = (info.stx_attributes_mask & STATX_ATTR_COMPRESSED) &&
                     (info.stx_attributes & STATX_ATTR_COMPRESSED);
        modified = static_cast<double>(info.stx_mtime.tv_sec) + info.stx_mtime.tv_nsec / 1e9;
        // The birth time is optional in statx; created stays 0 when the filesystem does not return
        // it.
        if (info.stx_mask & STATX_BTIME) {
            created = static_cast<double>(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 1e9;
        }
        // The allocated size comes from itemSize, a whole walk for a folder, which is why
        // registration runs this off the main thread.
        alloc = itemSize(path);
    }
    std::string kind = "Folder";
    if (!directory) {
        // An extension names a kind only when it has a letter: "python3.11" is no "11 file".
        const auto extension = pathExtension(name);
        // "report.pdf" gives "PDF file"; "python3.11" (no letter), an extension longer than eight
        // characters, or no extension at all gives "File".
        const bool named = extension.size() <= 8 &&
                           std::any_of(extension.begin(), extension.end(),
                                       [](unsigned char c) { return std::isalpha(c) != 0; });
        kind = named ? upperText(extension) + " file" : "File";
    }
    return {{"path", path},
            {"name", name},
            {"logical", logical},
            {"alloc", alloc},
            {"compressed", compressed},
            {"modified", modified},
            {"created", created},
            {"kind", kind}};
}

// An empty list copies and posts nothing; the result is marked silent.
void copyPaths(PageBridge& bridge, const Payload& payload) {
    const auto paths = payload.stringList("paths");
    if (paths.empty()) return;
    bridge.services().desktop.copyPaths(paths);
    const auto count = static_cast<std::int64_t>(paths.size());
    bridge.postResult("daResult", {{"op", "copyPath"},
                                   {"ok", count},
                                   {"silent", true},
                                   {"msg", count == 1 ? std::string("Path copied.")
                                                      : std::to_string(count) + " paths copied."}});
}

// Only absolute paths reach the desktop; nothing is resolved against our working folder.
std::optional<std::string> absolutePath(const Payload& payload) {
    // A missing path defaults to empty, fails the slash test and yields nothing, so the desktop is
    // not asked.
    auto path = payload.string("path", "");
    if (!path.starts_with("/")) return std::nullopt;
    return path;
}

}  // namespace

// Maps each page message to its handler; quicklook and openItem post no result, and a non-absolute
// path is silently ignored.
void registerItemActions(PageBridge& bridge) {
    bridge.handle("trash", [](PageBridge& b, const Payload& p) { removeItems(b, p, false); });
    bridge.handle("deletePerm", [](PageBridge& b, const Payload& p) { removeItems(b, p, true); });
    bridge.handle("moveTo", [](PageBridge& b, const Payload& p) { moveTo(b, p); });
    bridge.handle("compress", [](PageBridge& b, const Payload& p) { compress(b, p); });
    // A folder is measured whole for its size on disk: never on the main thread.
    bridge.handle("itemInfo", [](PageBridge& b, const Payload& p) {
        // The path is copied into the background job so it does not depend on the payload's
        // lifetime.
        b.answerInBackground("daInfo", [path = p.string("path", "")] { return itemInfo(path); });
    });
    bridge.handle("copyPath", [](PageBridge& b, const Payload& p) { copyPaths(b, p); });
    bridge.handle("quicklook", [](PageBridge& b, const Payload& p) {
        if (const auto path = absolutePath(p)) b.services().desktop.preview(*path);
    });
    bridge.handle("openItem", [](PageBridge& b, const Payload& p) {
        if (const auto path = absolutePath(p)) b.services().desktop.openPath(*path);
    });
}

}  // namespace qb
