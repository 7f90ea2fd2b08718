/*
 * Lists and walks folders through readdir without following symbolic links, and answers
 * lstat-based questions about single paths. forEachChild is the shared reader: it skips "." and
 * "..", and hidden names when asked, and marks each entry as a real folder or not. sortedChildren
 * collects and sorts what it reports. walk drives it depth first using an explicit stack instead
 * of recursion.
 */
#include "tidy/Files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace qb::tidyfs {
namespace {

// A DT_LNK entry returns false here, so a link to a folder never counts as a folder. lstat is
// consulted only when the filesystem reports DT_UNKNOWN.
bool entryIsDirectory(const std::string& folder, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    return isDirectory(folder + "/" + entry.d_name);
}

template <typename Visit>
void forEachChild(const std::string& folder, bool includeHidden, Visit&& visit) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!includeHidden && name.front() == '.') continue;
        visit(std::string(name), entryIsDirectory(folder, *entry));
    }
    ::closedir(dir);
}

}  // namespace

std::vector<Entry> sortedChildren(const std::string& folder, Hidden hidden) {
    std::vector<Entry> entries;
    forEachChild(folder, hidden == Hidden::include, [&](std::string name, bool isDir) {
        entries.push_back({std::move(name), isDir});
    });
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isSymlink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Resolves only the parent, so a final link is kept as a link. If /a is a link to /b, "/a/f"
// becomes "/b/f". For "/f" the parent is "/" and the result is "/f" with no doubled slash. A path
// with no slash, or an unresolvable parent, yields "".
std::string resolvedParentPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const auto resolved = realPath(parent);
    if (!resolved) return {};
    std::string result = *resolved;
    if (result != "/") result += '/';
    return result + path.substr(slash + 1);
}

// The length test needs at least one character after the slash: "/a/b" is inside "/a", while "/a",
// "/a/" and "/ab" are not.
bool isInside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.starts_with(folder) &&
           path[folder.size()] == '/';
}

void walk(const std::string& root,
          const std::function<void(const std::string& path, bool isDirectory)>& visit) {
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        // pending works as a stack: the last folder pushed is taken first, moved out before
        // pop_back.
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        std::vector<std::string> children;
        forEachChild(folder, true, [&](std::string name, bool isDir) {
            std::string path = folder + "/" + name;
            // Every child is visited before any of its subfolders is opened. Only real folders are
            // queued, so links are never descended.
            visit(path, isDir);
            if (isDir) children.push_back(std::move(path));
        });
        // Reverse so the first child is walked first.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

}  // namespace qb::tidyfs
