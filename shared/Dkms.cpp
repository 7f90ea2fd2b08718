/*
 * Parses a DKMS status listing into modules grouped by name and version, each with the builds
 * reported for it, and reads the built module names from a dkms.conf text. parseStatus cuts the
 * text into lines and readLine checks each one through trim, splitFields and the name and version
 * rules. Lines that match are merged by name and version. builtModules reads BUILT_MODULE_NAME
 * entries and falls back to the package name.
 */
#include "shared/Dkms.h"

#include <algorithm>

namespace qb::dkms {
namespace {

bool isAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A token has 1 to 64 characters, starts with a letter or digit, and holds only those plus the
// characters in `extra`; "zfs" passes, while "-zfs" and "" fail.
bool matchesRule(std::string_view text, std::string_view extra) {
    if (text.empty() || text.size() > 64 || !isAlnum(text.front())) return false;
    return std::all_of(text.begin(), text.end(), [extra](char c) {
        return isAlnum(c) || extra.find(c) != std::string_view::npos;
    });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Always yields at least one field, with an empty field for each empty slot, so "a,,b" gives "a",
// "", "b"; at npos the substr simply takes the rest.
std::vector<std::string_view> splitFields(std::string_view head) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto comma = head.find(',', start);
        fields.push_back(trim(head.substr(start, comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

struct Line {
    std::string name;
    std::string version;
    Build build;
};

// Takes "name/version, kernel, arch: state ..." or "name, version, kernel, arch: state ...". For
// example, "zfs/2.1.5, 6.1.0, x86_64: installed" gives zfs, 2.1.5, 6.1.0, x86_64, installed.
bool readLine(std::string_view line, Line& out) {
    line = trim(line);
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) return false;
    const auto rest = trim(line.substr(colon + 2));
    out.build.state = std::string(rest.substr(0, rest.find(' ')));
    if (out.build.state.empty()) return false;
    const auto fields = splitFields(line.substr(0, colon));
    std::size_t next = 0;
    // fields[0] exists because splitFields never returns an empty list.
    if (const auto slash = fields[0].find('/'); slash != std::string_view::npos) {
        out.name = std::string(fields[0].substr(0, slash));
        out.version = std::string(fields[0].substr(slash + 1));
        next = 1;
    } else {
        if (fields.size() < 2) return false;
        out.name = std::string(fields[0]);
        out.version = std::string(fields[1]);
        next = 2;
    }
    // A bad name or version drops the whole line; kernel and arch stay empty when absent.
    if (!isModuleName(out.name) || !isModuleVersion(out.version)) return false;
    if (next < fields.size()) out.build.kernel = std::string(fields[next]);
    if (next + 1 < fields.size()) out.build.arch = std::string(fields[next + 1]);
    return true;
}

}  // namespace

bool isModuleName(std::string_view name) {
    return matchesRule(name, "_.+-");
}

bool isModuleVersion(std::string_view version) {
    return matchesRule(version, "_.+~-");
}

std::vector<Module> parseStatus(std::string_view text) {
    std::vector<Module> modules;
    std::size_t start = 0;
    // The `<=` also visits the text after the last newline; an empty tail fails readLine.
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        Line line;
        if (readLine(text.substr(start, end - start), line)) {
            // The linear search keeps modules in first-seen order, and each repeated name and
            // version only adds a build.
            auto found = std::find_if(modules.begin(), modules.end(), [&](const Module& m) {
                return m.name == line.name && m.version == line.version;
            });
            if (found == modules.end()) {
                modules.push_back({line.name, line.version, {}});
                found = modules.end() - 1;
            }
            found->builds.push_back(std::move(line.build));
        }
        start = end + 1;
    }
    return modules;
}

bool lists(const std::vector<Module>& modules, std::string_view name, std::string_view version) {
    return std::any_of(modules.begin(), modules.end(),
                       [&](const Module& m) { return m.name == name && m.version == version; });
}

std::string sourceFolder(std::string_view name, std::string_view version) {
    return "/usr/src/" + std::string(name) + "-" + std::string(version);
}

std::vector<std::string> builtModules(std::string_view dkmsConf, std::string_view packageName) {
    constexpr std::string_view kKey = "BUILT_MODULE_NAME[";
    std::vector<std::string> modules;
    std::size_t start = 0;
    while (start <= dkmsConf.size()) {
        const auto end = std::min(dkmsConf.find('\n', start), dkmsConf.size());
        const auto line = trim(dkmsConf.substr(start, end - start));
        start = end + 1;
        // After trimming, a line must begin with the key, so commented-out lines are skipped.
        if (!line.starts_with(kKey)) continue;
        const auto assign = line.find("]=");
        if (assign == std::string_view::npos) continue;
        auto value = trim(line.substr(assign + 2));
        // Only matching quotes are stripped, so "'x\"" stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string name(value);
        if (value == "$PACKAGE_NAME" || value == "${PACKAGE_NAME}") name = std::string(packageName);
        // Invalid and repeated names are skipped, so each name appears once.
        if (!isModuleName(name) ||
            std::find(modules.begin(), modules.end(), name) != modules.end()) {
            continue;
        }
        modules.push_back(std::move(name));
    }
    // With no valid entry, the package name becomes the only module if it passes the name rule.
    if (modules.empty() && isModuleName(packageName)) modules.emplace_back(packageName);
    return modules;
}

}  // namespace qb::dkms
