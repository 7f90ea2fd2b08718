#include "diskmap/ItemOps.h"

#include <cerrno>
#include <chrono>

#include "diskmap/FileOps.h"
#include "diskmap/Safety.h"
#include "platform/Files.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

constexpr const char* kZip = "/usr/bin/zip";

// "name n.ext" (or "name n" without an extension) for moves into a folder.
std::string numberedName(const std::string& name, int n) {
    const auto extension = pathExtension(name);
    if (extension.empty()) return name + " " + std::to_string(n);
    const auto stem = name.substr(0, name.size() - extension.size() - 1);
    return stem + " " + std::to_string(n) + "." + extension;
}

}  // namespace

Status moveInto(const std::string& path, const std::string& folder) {
    const auto name = lastComponent(path);
    for (int n = 1; n < 100000; ++n) {
        const auto destination = joinPath(folder, n == 1 ? name : numberedName(name, n));
        if (pathExists(destination)) continue;
        const auto moved = moveNoReplace(path, destination);
        if (moved) return {};
        const int error = moved.error().code;
        if (error == EEXIST || error == ENOTEMPTY) continue;  // taken meanwhile: next name
        if (error != EXDEV) return moved;
        if (!copyTree(path, destination)) {
            return messageError("couldn't copy " + path + " to " + destination);
        }
        return removeTree(path);
    }
    return errnoError(EEXIST, "no free name for " + name + " in " + folder);
}

const char* zipLevelFlag(const std::string& level) {
    if (level == "high") return "-9";
    if (level == "low") return "-1";
    return "-6";  // "med" and anything else
}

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
        (void)removeTree(scratchPath);  // zip may have left nothing behind
        return std::nullopt;
    }
    for (int n = 1; n < 100000; ++n) {
        const auto archive =
            joinPath(parent, n == 1 ? name + ".zip" : name + " " + std::to_string(n) + ".zip");
        if (pathExists(archive)) continue;
        const auto moved = moveNoReplace(scratchPath, archive);
        if (moved) return itemSize(archive);
        if (moved.error().code != EEXIST) break;
    }
    (void)removeTree(scratchPath);
    return std::nullopt;
}

}  // namespace qb
