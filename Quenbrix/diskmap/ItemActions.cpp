#include "diskmap/ItemActions.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>

#include "diskmap/FileOps.h"
#include "diskmap/Safety.h"
#include "diskmap/Sizing.h"
#include "platform/FormatBytes.h"
#include "platform/Volume.h"
#include "tidy/DeleteManifest.h"

namespace qb {
namespace {

using nlohmann::json;

constexpr const char* kZip = "/usr/bin/zip";
constexpr const char* kDitto = "/usr/bin/ditto";
// The tool runner has no working folder; zip must run in the item's folder so
// the archive holds the item's own name, so env(1) changes folder and execs it.
constexpr const char* kManifestCategory = "diskmap";

std::string plural(std::int64_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

json names(const std::vector<std::string>& list) {
    return json(list);
}

json nothingAllowed(const char* op, const char* text, const Screening& screening) {
    return {{"op", op},
            {"cancelled", true},
            {"msg", std::string(text) + skippedNote(screening.refused)}};
}

json cancelled(const char* op) {
    return {{"op", op}, {"cancelled", true}};
}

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

// "name n.ext" (or "name n" without an extension) for moves into a folder.
std::string numberedName(const std::string& name, int n) {
    const auto extension = pathExtension(name);
    if (extension.empty()) return name + " " + std::to_string(n);
    const auto stem = name.substr(0, name.size() - extension.size() - 1);
    return stem + " " + std::to_string(n) + "." + extension;
}

// ---- "trash" and "deletePerm" ---------------------------------------------

struct RemovalTexts {
    const char* op;
    const char* nothing;
    AlertStyle style;
    const char* button;
};

void removeItems(TidyBridge& bridge, const Payload& payload, bool permanent) {
    Services& services = bridge.services();
    const RemovalTexts texts = permanent ? RemovalTexts{"delete", "Nothing could be deleted.",
                                                        AlertStyle::critical, "Delete permanently"}
                                         : RemovalTexts{"trash", "Nothing could be moved.",
                                                        AlertStyle::warning, "Move to Trash"};
    const auto screening = screenForRemoval(payload.stringList("paths"), true, services.home);
    if (screening.allowed.empty()) {
        bridge.postResult("daResult", nothingAllowed(texts.op, texts.nothing, screening));
        return;
    }
    std::int64_t total = 0;
    for (const auto& size : itemSizes(screening.allowed)) total += size;
    const auto count = static_cast<std::int64_t>(screening.allowed.size());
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
    if (services.alerts.ask(alert) != 0) {
        bridge.postResult("daResult", cancelled(texts.op));
        return;
    }

    std::int64_t ok = 0, freed = 0;
    std::vector<std::string> failed;
    for (const auto& path : screening.allowed) {
        const auto size = itemSize(path);
        bool done = false;
        if (permanent) {
            // The manifest line comes first: no line, no deletion.
            const auto when = services.clock.now();
            const auto manifest = defaultManifestFile(services.home);
            if (manifestAppend(manifest, deletedLine(when, kManifestCategory, size, path))) {
                done = removeTree(path);
                if (!done) {
                    (void)manifestAppend(manifest, failedLine(when, kManifestCategory, size, path,
                                                              "could not be deleted completely"));
                }
            }
        } else {
            done = services.trash.moveToTrash(path).ok;
        }
        if (done) {
            ++ok;
            freed += size;
        } else {
            failed.push_back(lastComponent(path));
        }
    }
    const auto msg = permanent
                         ? "Deleted " + std::to_string(ok) + " — " + formatBytes(freed) + " freed."
                         : "Moved " + std::to_string(ok) + " to the Trash — " + formatBytes(freed) +
                               " reclaimable.";
    bridge.postResult("daResult", {{"op", texts.op},
                                   {"ok", ok},
                                   {"failed", names(failed)},
                                   {"freed", freed},
                                   {"paths", screening.allowed},
                                   {"free", freeSpace(services.home)},
                                   {"msg", msg}});
}

// ---- "moveTo" -----------------------------------------------------------------

// Moves one item into `folder` under its own name or the first free numbered
// one; never replaces anything. Across volumes it copies, then deletes the original.
bool moveInto(const std::string& path, const std::string& folder) {
    const auto name = lastComponent(path);
    for (int n = 1; n < 100000; ++n) {
        const auto destination = joinPath(folder, n == 1 ? name : numberedName(name, n));
        if (pathExists(destination)) continue;
        const int error = moveNoReplace(path, destination);
        if (error == 0) return true;
        if (error == EEXIST || error == ENOTEMPTY) continue;  // taken meanwhile: next name
        if (error != EXDEV) return false;
        if (!copyTree(path, destination)) return false;
        return removeTree(path);
    }
    return false;
}

void moveTo(TidyBridge& bridge, const Payload& payload) {
    Services& services = bridge.services();
    const auto screening = screenForRemoval(payload.stringList("paths"), true, services.home);
    if (screening.allowed.empty()) {
        bridge.postResult("daResult", nothingAllowed("move", "Nothing could be moved.", screening));
        return;
    }
    const auto count = static_cast<std::int64_t>(screening.allowed.size());
    const auto chosen = services.folders.chooseFolder("Move " + plural(count, "item") + " to…");
    if (!chosen || chosen->empty()) {
        bridge.postResult("daResult", cancelled("move"));
        return;
    }
    const auto folder = standardPath(*chosen).empty() ? *chosen : standardPath(*chosen);
    std::int64_t ok = 0;
    std::vector<std::string> failed;
    for (const auto& path : screening.allowed) {
        if (moveInto(path, folder)) {
            ++ok;
        } else {
            failed.push_back(lastComponent(path));
        }
    }
    bridge.postResult("daResult", {{"op", "move"},
                                   {"ok", ok},
                                   {"failed", names(failed)},
                                   {"paths", screening.allowed},
                                   {"free", freeSpace(services.home)},
                                   {"msg", "Moved " + std::to_string(ok) + " to " +
                                               lastComponent(folder) + "."}});
}

// ---- "compress" (zip) -----------------------------------------------------------

const char* levelFlag(const std::string& level) {
    if (level == "high") return "-9";
    if (level == "low") return "-1";
    return "-6";  // "med" and anything else
}

// Archives one item next to itself; the archive's size, or nothing on failure.
std::optional<std::int64_t> zipItem(ToolRunner& tools, const std::string& path, const char* flag) {
    const auto parent = parentOf(path);
    const auto name = lastComponent(path);
    // zip writes a private name first, so it can never add to an archive that
    // appears meanwhile; the result then takes the first free name.
    const auto scratch = ".quenbrix-" + newUuid() + ".zip";
    const auto scratchPath = joinPath(parent, scratch);
    ToolOptions inParent;
    inParent.workingFolder = parent;
    inParent.timeLimit = std::chrono::minutes(30);
    const auto run = tools.runTool(kZip, {"-r", flag, "-q", scratch, "--", name}, inParent);
    if (!run) return std::nullopt;
    if (run->status != 0 || !pathExists(scratchPath)) {
        removeTree(scratchPath);
        return std::nullopt;
    }
    for (int n = 1; n < 100000; ++n) {
        const auto archive =
            joinPath(parent, n == 1 ? name + ".zip" : name + " " + std::to_string(n) + ".zip");
        if (pathExists(archive)) continue;
        const int error = moveNoReplace(scratchPath, archive);
        if (error == 0) return itemSize(archive);
        if (error != EEXIST) break;
    }
    removeTree(scratchPath);
    return std::nullopt;
}

void compress(TidyBridge& bridge, const Payload& payload) {
    Services& services = bridge.services();
    const char* flag = levelFlag(payload.string("level", "med"));
    const auto screening = screenForRemoval(payload.stringList("paths"), false, services.home);
    if (screening.allowed.empty()) {
        bridge.postResult("daResult",
                          nothingAllowed("zip", "Nothing could be archived.", screening));
        return;
    }
    const auto count = static_cast<std::int64_t>(screening.allowed.size());
    bridge.postResult("daBusy", {{"msg", "Archiving " + plural(count, "item") + "…"}});
    bridge.answerInBackground("daResult", [&services, flag, paths = screening.allowed] {
        std::int64_t ok = 0, archived = 0, sourceTotal = 0;
        std::vector<std::string> failed;
        for (const auto& path : paths) {
            const auto size = itemSize(path);
            if (const auto archiveSize = zipItem(services.tools, path, flag)) {
                ++ok;
                archived += *archiveSize;
                sourceTotal += size;
            } else {
                failed.push_back(lastComponent(path));
            }
        }
        const auto msg = ok > 0
                             ? "Created " + plural(ok, "archive") + " — " + formatBytes(archived) +
                                   " (originals kept, " +
                                   formatBytes(std::max<std::int64_t>(sourceTotal - archived, 0)) +
                                   " smaller)."
                             : std::string("Couldn't create the archive.");
        return json{
            {"op", "zip"},    {"ok", ok},  {"failed", names(failed)}, {"free", freeSpace(services.home)},
            {"paths", paths}, {"msg", msg}};
    });
}

// ---- "sysCompress" / "sysDecompress" ------------------------------------------

struct Recompressed {
    std::int64_t before = 0;
    std::int64_t after = 0;
};

std::optional<Recompressed> recompress(ToolRunner& tools, const std::string& path,
                                       bool decompress) {
    Recompressed sizes;
    sizes.before = itemSize(path);
    const auto copy = joinPath(parentOf(path), ".quenbrix-" + newUuid());
    const auto run = tools.runTool(
        kDitto, {decompress ? "--nopreserveHFSCompression" : "--hfsCompression", path, copy});
    if (!run) {
        removeTree(copy);
        return std::nullopt;
    }
    if (run->status != 0 || !pathExists(copy)) {
        removeTree(copy);
        return std::nullopt;
    }
    struct stat source {
    }, copied{};
    const bool sourceRead = ::lstat(path.c_str(), &source) == 0;
    if (!(sourceRead && S_ISDIR(source.st_mode))) {
        // Two missing sizes never match.
        const auto sourceSize = sourceRead ? static_cast<std::int64_t>(source.st_size) : -1;
        const auto copySize =
            ::lstat(copy.c_str(), &copied) == 0 ? static_cast<std::int64_t>(copied.st_size) : -2;
        if (sourceSize != copySize) {
            removeTree(copy);
            return std::nullopt;
        }
    }
    if (sourceRead) {
        const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
        ::utimensat(AT_FDCWD, copy.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    if (replaceItem(path, copy) != 0) {
        removeTree(copy);
        return std::nullopt;
    }
    removeTree(copy);  // after the exchange: the original item
    sizes.after = itemSize(path);
    return sizes;
}

void systemCompression(TidyBridge& bridge, const Payload& payload, bool decompress) {
    Services& services = bridge.services();
    const auto screening = screenForRemoval(payload.stringList("paths"), true, services.home);
    if (screening.allowed.empty()) {
        bridge.postResult("daResult",
                          nothingAllowed("syscomp", "Nothing could be compressed.", screening));
        return;
    }
    bridge.postResult("daBusy",
                      {{"msg", decompress ? "Removing compression…" : "Compressing in place…"}});
    bridge.answerInBackground("daResult", [&services, decompress, screening] {
        std::int64_t before = 0, after = 0;
        auto items = json::array();
        std::vector<std::string> failed;
        for (size_t i = 0; i < screening.allowed.size(); ++i) {
            const auto& path = screening.allowed[i];
            if (const auto sizes = recompress(services.tools, path, decompress)) {
                before += sizes->before;
                after += sizes->after;
                items.push_back({{"path", screening.allowedAsGiven[i]},
                                 {"before", sizes->before},
                                 {"after", sizes->after}});
            } else {
                failed.push_back(lastComponent(path));
            }
        }
        const auto n = static_cast<std::int64_t>(items.size());
        std::string msg;
        if (n == 0) {
            msg = decompress ? "Couldn't remove compression." : "Couldn't compress those.";
        } else if (decompress) {
            msg = "Uncompressed " + std::to_string(n) + " — now using " + formatBytes(after) + ".";
        } else if (before - after < 1) {
            msg = "Already as small as it gets — " + plural(n, "item") +
                  " had nothing left to squeeze (already compressed data, like video or photos).";
        } else {
            msg = "Saved " + formatBytes(before - after) + " — " + formatBytes(before) + " → " +
                  formatBytes(after) + ". Files still open normally.";
        }
        return json{{"op", "syscomp"},
                    {"decompress", decompress},
                    {"ok", n},
                    {"failed", names(failed)},
                    {"items", items},
                    {"freed", std::max<std::int64_t>(before - after, 0)},
                    {"paths", screening.allowed},
                    {"free", freeSpace(services.home)},
                    {"msg", msg}};
    });
}

// ---- "itemInfo" -------------------------------------------------------------------

json itemInfo(const std::string& path) {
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
        compressed = (info.stx_attributes_mask & STATX_ATTR_COMPRESSED) &&
                     (info.stx_attributes & STATX_ATTR_COMPRESSED);
        modified = static_cast<double>(info.stx_mtime.tv_sec) + info.stx_mtime.tv_nsec / 1e9;
        if (info.stx_mask & STATX_BTIME) {
            created = static_cast<double>(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 1e9;
        }
        alloc = itemSize(path);
    }
    std::string kind = "Folder";
    if (!directory) {
        const auto extension = pathExtension(name);
        kind = extension.empty() ? "File" : upperText(extension) + " file";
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

void copyPaths(TidyBridge& bridge, const Payload& payload) {
    const auto paths = payload.stringList("paths");
    if (paths.empty()) return;
    std::string text;
    for (const auto& path : paths) {
        if (!text.empty()) text += '\n';
        text += path;
    }
    bridge.services().desktop.setClipboard(text);
    const auto count = static_cast<std::int64_t>(paths.size());
    bridge.postResult("daResult", {{"op", "copyPath"},
                                   {"ok", count},
                                   {"silent", true},
                                   {"msg", count == 1 ? std::string("Path copied.")
                                                      : std::to_string(count) + " paths copied."}});
}

// Only absolute paths reach the desktop; nothing is resolved against our working folder.
std::optional<std::string> absolutePath(const Payload& payload) {
    auto path = payload.string("path", "");
    if (!path.starts_with("/")) return std::nullopt;
    return path;
}

}  // namespace

void registerItemActions(TidyBridge& bridge) {
    bridge.handle("trash", [](TidyBridge& b, const Payload& p) { removeItems(b, p, false); });
    bridge.handle("deletePerm", [](TidyBridge& b, const Payload& p) { removeItems(b, p, true); });
    bridge.handle("moveTo", [](TidyBridge& b, const Payload& p) { moveTo(b, p); });
    bridge.handle("compress", [](TidyBridge& b, const Payload& p) { compress(b, p); });
    bridge.handle("sysCompress",
                  [](TidyBridge& b, const Payload& p) { systemCompression(b, p, false); });
    bridge.handle("sysDecompress",
                  [](TidyBridge& b, const Payload& p) { systemCompression(b, p, true); });
    bridge.handle("itemInfo", [](TidyBridge& b, const Payload& p) {
        b.postResult("daInfo", itemInfo(p.string("path", "")));
    });
    bridge.handle("copyPath", [](TidyBridge& b, const Payload& p) { copyPaths(b, p); });
    bridge.handle("quicklook", [](TidyBridge& b, const Payload& p) {
        if (const auto path = absolutePath(p)) b.services().desktop.preview(*path);
    });
    bridge.handle("openItem", [](TidyBridge& b, const Payload& p) {
        if (const auto path = absolutePath(p)) b.services().desktop.openPath(*path);
    });
}

}  // namespace qb
