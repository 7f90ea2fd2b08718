/*
 * Finds the running program's own path through /proc/self/exe and the resource folder next to it
 * or in the usual share location.
 */
#include "platform/Self.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>

namespace qb {
namespace {

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string ownExecutablePath() {
    std::array<char, PATH_MAX> buffer{};
    // readlink does not add a terminator; one byte is held back, and the returned length bounds
    // the string.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string findResourceFolder() {
    const auto program = ownExecutablePath();
    // For "/usr/bin/quenbrix" this gives "/usr/bin", so "/usr/bin/resources" is tried before
    // "/usr/bin/../share/quenbrix/resources".
    const auto folder = program.substr(0, program.rfind('/'));
    if (folder.empty()) return {};
    for (const auto& candidate : {folder + "/resources", folder + "/../share/quenbrix/resources"}) {
        if (isFolder(candidate)) return candidate;
    }
    return {};
}

}  // namespace qb
