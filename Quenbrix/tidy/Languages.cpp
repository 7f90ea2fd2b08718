#include "tidy/Languages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tidy/Files.h"
#include "tidy/Scan.h"

namespace qb {
namespace {

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string dashed(std::string tag) {
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

std::string firstPiece(const std::string& tag) {
    return tag.substr(0, tag.find('-'));
}

// "de_CH.UTF-8@euro" → "de_CH"; "" for the locales that name no language.
std::string localeLanguage(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return {};
    return std::string(locale);
}

bool isLocalization(const std::string& path) {
    const auto name = tidyfs::lastComponent(path);
    return name.size() > 6 && name.ends_with(".lproj");
}

struct LanguageCounts {
    int admin = 0;
    int running = 0;
    int sealed = 0;
};

void addCountNote(TidyGroup& group, int count, const char* text) {
    if (count > 0) group.skipped.push_back(std::to_string(count) + text);
}

// Every localization folder below the roots, each path once, in walk order.
template <typename Visit>
void forEachLocalization(const std::vector<std::string>& roots, Visit&& visit) {
    for (const auto& root : roots) {
        if (!tidyfs::isDirectory(root)) continue;
        tidyfs::walk(root, [&](const std::string& path, bool) {
            if (isLocalization(path)) visit(path);
        });
    }
}

bool sealedByBundle(const ScanContext& context, const std::string& bundle,
                    const std::string& folder) {
    const auto info = context.seals.sealInfo(bundle);
    return !info.readable || info.sealed.contains(tidyfs::standardize(folder));
}

void keepNonEmpty(const ScanContext& context, TidyGroup& group,
                  const std::vector<std::string>& candidates) {
    const auto sizes = context.measure(candidates);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (sizes[i] > 0) group.items.push_back({candidates[i], sizes[i]});
    }
}

}  // namespace

std::vector<std::string> preferredLanguagesFromEnvironment(
    const std::function<const char*(const char*)>& lookup) {
    std::vector<std::string> languages;
    const auto add = [&](std::string_view locale) {
        auto language = localeLanguage(locale);
        if (!language.empty() &&
            std::find(languages.begin(), languages.end(), language) == languages.end()) {
            languages.push_back(std::move(language));
        }
    };
    if (const char* list = lookup("LANGUAGE"); list && *list) {
        const std::string_view entries = list;
        for (std::size_t start = 0; start <= entries.size();) {
            const auto colon = std::min(entries.find(':', start), entries.size());
            add(entries.substr(start, colon - start));
            start = colon + 1;
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* locale = lookup(variable); locale && *locale) {
            add(locale);
            break;
        }
    }
    return languages;
}

std::set<std::string> keepLanguages(const std::vector<std::string>& preferred) {
    std::set<std::string> keep{"en", "base", "english"};
    for (const auto& language : preferred) {
        const auto tag = dashed(lowerAscii(language));
        keep.insert(tag);
        keep.insert(firstPiece(tag));
    }
    return keep;
}

std::string languageTag(const std::string& folderName) {
    const auto dot = folderName.rfind('.');
    return dashed(lowerAscii(folderName.substr(0, dot)));
}

bool isKeptLanguage(const std::string& tag, const std::set<std::string>& keep) {
    return keep.contains(tag) || keep.contains(firstPiece(tag));
}

std::string enclosingBundle(const std::string& path) {
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const auto prefix = path.substr(0, end);
        if (prefix.ends_with(".app") && prefix.size() > 1) return prefix;
        if (end == std::string::npos) return {};
    }
}

std::string applicationName(const std::string& bundle) {
    const auto name = tidyfs::lastComponent(bundle);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string appNameInPath(const std::string& path) {
    const auto bundle = enclosingBundle(path);
    if (bundle.empty()) return {};
    auto name = tidyfs::lastComponent(bundle);
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app")) {
        name.erase(at, 4);
    }
    return name;
}

bool ownedByUser(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

TidyGroup scanUserLanguages(const ScanContext& context) {
    auto group = newGroup("lang");
    context.seals.load();
    const auto keep = keepLanguages(context.env.preferredLanguages);
    const auto running = context.runningNames();
    const auto& roots = context.roots();
    LanguageCounts counts;
    std::set<std::string> visited;
    std::vector<std::string> candidates;
    forEachLocalization(
        {roots.applications, roots.inHome("Applications")}, [&](const std::string& folder) {
            if (isKeptLanguage(languageTag(tidyfs::lastComponent(folder)), keep)) return;
            if (!visited.insert(folder).second) return;
            const auto bundle = enclosingBundle(folder);
            const auto name = bundle.empty() ? std::string() : applicationName(bundle);
            if (isOwnName(name)) return;
            if (!name.empty() && belongsToRunningApp(name, running)) {
                ++counts.running;
                return;
            }
            if (!bundle.empty() && sealedByBundle(context, bundle, folder)) {
                ++counts.sealed;
                return;
            }
            if (ownedByUser(folder)) {
                candidates.push_back(folder);
            } else {
                ++counts.admin;
            }
        });
    keepNonEmpty(context, group, candidates);
    context.seals.save();
    addCountNote(group, counts.admin, " need an admin password (skipped by design)");
    addCountNote(group, counts.running, " belong to running apps");
    addCountNote(group, counts.sealed,
                 " are sealed into an app's signature (deleting them breaks the app)");
    return group;
}

TidyGroup scanRootLanguages(const ScanContext& context) {
    auto group = newGroup("rootlang");
    context.seals.load();
    const auto keep = keepLanguages(context.env.preferredLanguages);
    const auto running = context.runningNames();
    const auto& roots = context.roots();
    int sealed = 0;
    std::set<std::string> visited;
    std::vector<std::string> candidates;
    forEachLocalization(
        {roots.applications, roots.library + "/Application Support", roots.library + "/Printers"},
        [&](const std::string& folder) {
            if (isKeptLanguage(languageTag(tidyfs::lastComponent(folder)), keep)) return;
            if (ownedByUser(folder)) return;  // the "lang" category has it
            if (!visited.insert(folder).second) return;
            const auto bundle = enclosingBundle(folder);
            const auto name = bundle.empty() ? std::string() : applicationName(bundle);
            if (isOwnName(name)) return;
            if (!name.empty() && belongsToRunningApp(name, running)) return;
            if (!bundle.empty() && sealedByBundle(context, bundle, folder)) {
                ++sealed;
                return;
            }
            candidates.push_back(folder);
        });
    keepNonEmpty(context, group, candidates);
    addCountNote(group, sealed,
                 " are sealed into an app's signature (deleting them breaks the app)");
    return group;
}

}  // namespace qb
