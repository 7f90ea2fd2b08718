#include "diskmap/Safety.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/Files.h"

namespace qb {
namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Where the item itself lives: its folder with every link resolved, plus its
// own name (a final link is the item, not followed).
std::string realLocation(const std::string& standard) {
    if (standard == "/") return standard;
    const auto folder = realPath(parentOf(standard));
    if (!folder) return standard;
    const auto name = standard.substr(standard.rfind('/') + 1);
    return *folder == "/" ? "/" + name : *folder + "/" + name;
}

size_t componentCount(std::string_view path) {
    size_t count = 0;
    bool inPiece = false;
    for (const char c : path) {
        if (c == '/') {
            inPiece = false;
        } else if (!inPiece) {
            inPiece = true;
            ++count;
        }
    }
    return count;
}

// Where the item is: too high up (the root, a home, a top-level folder), inside a
// system folder, or marked protected in the map. Asked once for each spelling of
// the item's location, so a link cannot carry it past these.
std::optional<std::string_view> placeRefusal(const std::string& path,
                                             const std::vector<std::string>& homes) {
    if (path == "/") return refusal::kTooHigh;
    for (const auto& home : homes) {
        if (!home.empty() && path == home) return refusal::kTooHigh;
    }
    if (componentCount(path) < 2) return refusal::kTooHigh;
    for (const auto prefix : protectedPrefixes()) {
        if (path.starts_with(prefix)) return refusal::kSystem;
    }
    if (isSystemPlace(path)) return refusal::kSystem;
    if (safetyLevel(path) == safety::kProtected) return refusal::kMarked;
    return std::nullopt;
}

}  // namespace

const std::vector<std::string_view>& protectedPrefixes() {
    static const std::vector<std::string_view> prefixes = {
        // Programs and private state of an operating system, including the folders
        // of one whose disk is mounted here; nothing below them is the user's.
        "/System/", "/bin/", "/sbin/", "/usr/bin/", "/usr/lib/", "/usr/sbin/", "/usr/libexec/",
        "/Library/Apple/", "/private/var/db/", "/private/var/folders/",
        // The rest of this system's own folders.
        "/boot/", "/dev/", "/etc/", "/lib/", "/lib32/", "/lib64/", "/libx32/", "/proc/", "/run/",
        "/sys/", "/usr/include/", "/usr/lib32/", "/usr/lib64/", "/usr/libx32/", "/usr/share/",
        "/var/lib/"};
    return prefixes;
}

std::string lowerText(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
        std::string result(lower);
        g_free(lower);
        return result;
    }
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string pathExtension(std::string_view path) {
    const auto name = lastComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

bool isSystemPlace(std::string_view path) {
    const auto standard = standardPath(path);
    if (standard == "/") return true;
    if (standard.empty()) return false;
    const auto end = standard.find('/', 1);
    const std::string_view first = std::string_view(standard).substr(
        1, end == std::string::npos ? std::string::npos : end - 1);
    // /lib, /lib32, /lib64, /libx32 and whatever other library root a distribution adds.
    if (first.starts_with("lib")) return true;
    for (const std::string_view top :
         {"usr", "etc", "boot", "proc", "sys", "dev", "run", "bin", "sbin"}) {
        if (first == top) return true;
    }
    return standard == "/var/lib" || standard.starts_with("/var/lib/");
}

std::string safetyLevel(std::string_view path) {
    // The places the system owns come first: nothing in them is the user's to clean.
    if (isSystemPlace(path)) return std::string(safety::kProtected);
    const auto p = lowerText(path);
    const auto n = lowerText(lastComponent(path));
    const auto e = lowerText(pathExtension(path));
    if (e == "photoslibrary" || e == "app" || e == "framework")
        return std::string(safety::kProtected);
    if (contains(n, "photos library")) return std::string(safety::kProtected);
    if (p.starts_with("/system/")) return std::string(safety::kProtected);
    if (contains(n, "cache")) return std::string(safety::kSafe);
    if (contains(n, "deriveddata")) return std::string(safety::kSafe);
    if (n == "node_modules") return std::string(safety::kSafe);
    if (n == ".trash") return std::string(safety::kSafe);
    if (e == "log" || e == "tmp" || e == "cache") return std::string(safety::kSafe);
    return std::string(safety::kReview);
}

Screening screenForRemoval(const std::vector<std::string>& paths, bool checkOwner,
                           const std::string& home) {
    // The home folder, as given and with its links resolved (read once per call).
    std::vector<std::string> homes{standardPath(home)};
    if (const auto resolved = realPath(home)) homes.push_back(*resolved);
    const uid_t me = ::getuid();

    Screening result;
    for (const auto& given : paths) {
        const auto refuse = [&](std::string_view reason) {
            result.refused.push_back({given, std::string(reason)});
        };
        const auto s = standardPath(given);
        struct stat target {};
        // A link exists only when its target does; a relative path is never
        // resolved against our working folder.
        if (s.empty() || ::stat(s.c_str(), &target) != 0) {
            refuse(refusal::kGone);
            continue;
        }
        std::optional<std::string_view> reason = placeRefusal(s, homes);
        struct stat own {};
        const bool ownRead = ::lstat(s.c_str(), &own) == 0;
        // The same rules on where the item really is and on what a link reaches.
        if (!reason) {
            const auto location = realLocation(s);
            if (location != s) reason = placeRefusal(location, homes);
        }
        if (!reason && ownRead && S_ISLNK(own.st_mode)) {
            if (const auto reached = realPath(s)) reason = placeRefusal(*reached, homes);
        }
        if (reason) {
            refuse(*reason);
            continue;
        }
        if (checkOwner && ownRead && own.st_uid != me) {
            refuse(refusal::kOtherOwner);
            continue;
        }
        result.allowed.push_back(s);
        result.allowedAsGiven.push_back(given);
    }
    return result;
}

std::string skippedNote(const std::vector<RefusedPath>& refused) {
    if (refused.empty()) return "";
    std::string note = "\n\nSkipped:\n";
    const size_t shown = std::min<size_t>(refused.size(), 6);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) note += '\n';
        note += "• " + lastComponent(refused[i].path) + " — " + refused[i].reason;
    }
    if (refused.size() >= 7) note += "\n… and " + std::to_string(refused.size() - 6) + " more";
    return note;
}

}  // namespace qb
