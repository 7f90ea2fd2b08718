#include "diskmap/Analyze.h"

#include <sys/stat.h>

#include "diskmap/Listing.h"
#include "diskmap/Safety.h"
#include "diskmap/Sizing.h"

namespace qb {
namespace {

// The path of a file URL made from `path`: trailing slashes dropped.
std::string urlPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string childPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool droppedAtRoot(const std::string& name) {
    return name == ".nofollow" || name == ".resolve" || name == ".vol";
}

}  // namespace

FolderNode analyzeFolder(const std::string& path, bool showHidden, const std::string& home,
                         unsigned width) {
    FolderNode node;
    node.path = urlPath(path);
    node.name = node.path == urlPath(home) ? "Home" : lastComponent(node.path);

    std::vector<std::string> names;
    if (node.path.starts_with("/")) {
        if (auto entries = listFolder(node.path)) {
            for (auto& entry : *entries) {
                if (!showHidden && entry.name.starts_with(".")) continue;
                if (node.path == "/" && droppedAtRoot(entry.name)) continue;
                names.push_back(std::move(entry.name));
            }
        }
    }

    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(childPath(node.path, name));
    // Every child measured together; the node is built only once all are in.
    const auto sizes = itemSizes(paths, width);

    node.children.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        ChildEntry child;
        child.name = names[i];
        child.path = paths[i];
        child.bytes = sizes[i];
        struct stat info {};
        if (::lstat(child.path.c_str(), &info) == 0) {
            child.dir = S_ISDIR(info.st_mode);
            child.mtime = epochSeconds(info.st_mtim);
        }
        child.ext = child.dir ? "" : lowerText(pathExtension(child.name));
        child.safety = safetyLevel(child.path);
        if (child.dir) {
            if (const auto inside = listFolder(child.path)) {
                child.count = static_cast<std::int64_t>(inside->size());
                child.hasChildren = !inside->empty();
            } else {
                child.locked = true;
            }
        }
        node.bytes += child.bytes;
        node.children.push_back(std::move(child));
    }
    return node;
}

nlohmann::json toJson(const ChildEntry& child) {
    return {{"name", child.name},
            {"path", child.path},
            {"bytes", child.bytes},
            {"dir", child.dir},
            {"ext", child.ext},
            {"mtime", child.mtime},
            {"safety", child.safety},
            {"count", child.count ? nlohmann::json(*child.count) : nlohmann::json(nullptr)},
            {"hasChildren", child.hasChildren},
            {"locked", child.locked}};
}

nlohmann::json toJson(const FolderNode& node) {
    auto children = nlohmann::json::array();
    for (const auto& child : node.children) children.push_back(toJson(child));
    return {{"name", node.name},
            {"path", node.path},
            {"bytes", node.bytes},
            {"dir", true},
            {"children", std::move(children)},
            {"count", static_cast<std::int64_t>(node.children.size())},
            {"free", node.free}};
}

}  // namespace qb
