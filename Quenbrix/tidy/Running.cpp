#include "tidy/Running.h"

#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <array>
#include <cctype>

#include "platform/Files.h"

namespace qb {
namespace {

constexpr std::array<std::string_view, 2> kOwnNames{"com.morvetan.quenbrix", "quenbrix"};

// "" when the process has gone meanwhile.
std::string readSmallFile(const std::string& path) {
    return readWholeFile(path).value_or("");
}

bool allDigits(const char* text) {
    if (*text == '\0') return false;
    for (; *text; ++text) {
        if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

std::string executableName(const std::string& processFolder) {
    std::string target(4096, '\0');
    const auto length = ::readlink((processFolder + "/exe").c_str(), target.data(), target.size());
    if (length <= 0) return {};
    target.resize(static_cast<size_t>(length));
    // A replaced binary reads "/usr/bin/app (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return target.substr(target.rfind('/') + 1);
}

// com.vendor.slack → slack; empty pieces (doubled or trailing dots) don't count.
std::string_view lastDottedPiece(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

std::string lowerName(std::string_view name) {
    gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    gchar* lower = g_utf8_strdown(valid, -1);
    std::string result(lower);
    g_free(lower);
    g_free(valid);
    return result;
}

bool isOwnName(std::string_view name) {
    const auto lower = lowerName(name);
    for (const auto own : kOwnNames) {
        if (lower.find(own) != std::string::npos) return true;
    }
    return false;
}

RunningNames runningNamesFrom(const std::vector<std::string>& processNames) {
    RunningNames names;
    for (const auto& name : processNames) {
        if (!name.empty()) names.insert(lowerName(name));
    }
    return names;
}

bool belongsToRunningApp(std::string_view name, const RunningNames& running) {
    const auto n = lowerName(name);
    if (running.contains(n)) return true;
    const auto piece = lastDottedPiece(n);
    if (!piece.empty() && running.contains(std::string(piece))) return true;
    if (g_utf8_strlen(n.c_str(), -1) < 4) return false;
    for (const auto& s : running) {
        if (g_utf8_strlen(s.c_str(), -1) < 4) continue;
        if (n.find(s) != std::string::npos || s.find(n) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> readProcessNames(const std::string& procRoot) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (!allDigits(entry->d_name)) continue;
        const std::string folder = procRoot + "/" + entry->d_name;
        if (readSmallFile(folder + "/cmdline").empty()) continue;
        auto comm = readSmallFile(folder + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (!comm.empty()) names.push_back(std::move(comm));
        auto exe = executableName(folder);
        if (!exe.empty()) names.push_back(std::move(exe));
    }
    ::closedir(dir);
    return names;
}

}  // namespace qb
