/*
 * Works out which localization folders a cleanup should keep, and which application bundle a path
 * lies in. Preferred languages come from the environment in gettext order. keepLanguages turns
 * them into lower-case dashed tags plus each tag's first piece. languageTag and isKeptLanguage
 * normalize a folder name the same way, so "pt_BR.lproj" matches a preference for pt_BR or for pt.
 * The remaining helpers read installed locales through "locale -a", find the first ".app"
 * component of a path, and check ownership with lstat.
 */
#include "tidy/Languages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/ToolRunner.h"
#include "tidy/Files.h"

namespace qb {
namespace {

// Passing each byte as unsigned char keeps bytes above 127 valid arguments to tolower.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string dashed(std::string tag) {
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

// "pt-br" gives "pt"; a tag with no dash comes back whole, since find returns npos.
std::string firstPiece(const std::string& tag) {
    return tag.substr(0, tag.find('-'));
}

// "de_CH.UTF-8@euro" → "de_CH"; "" for the locales that name no language.
std::string localeLanguage(std::string_view locale) {
    // With no "." or "@", find_first_of returns npos and the whole locale is kept. "C.UTF-8" trims
    // to "C" and is skipped.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return {};
    return std::string(locale);
}

}  // namespace

std::vector<std::string> preferredLanguagesFromEnvironment(
    const std::function<const char*(const char*)>& lookup) {
    std::vector<std::string> languages;
    const auto add = [&](std::string_view locale) {
        auto language = localeLanguage(locale);
        // Duplicates are dropped on their second appearance, so the first, higher-priority
        // position is the one kept.
        if (!language.empty() &&
            std::find(languages.begin(), languages.end(), language) == languages.end()) {
            languages.push_back(std::move(language));
        }
    };
    if (const char* list = lookup("LANGUAGE"); list && *list) {
        const std::string_view entries = list;
        // Running while start <= size also handles the piece after the last colon. For "de:fr",
        // "de" is added, start becomes 3, then colon is clamped to 5, "fr" is added, start becomes
        // 6 and the loop ends. Empty pieces from "::" reach add as "" and are ignored.
        for (std::size_t start = 0; start <= entries.size();) {
            const auto colon = std::min(entries.find(':', start), entries.size());
            add(entries.substr(start, colon - start));
            start = colon + 1;
        }
    }
    // Only the first non-empty variable counts (LC_ALL, then LC_MESSAGES, then LANG), so at most
    // one locale is added after the LANGUAGE list.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* locale = lookup(variable); locale && *locale) {
            add(locale);
            break;
        }
    }
    return languages;
}

std::vector<std::string> parseLocaleList(std::string_view output) {
    std::vector<std::string> locales;
    while (!output.empty()) {
        const auto end = std::min(output.find('\n'), output.size());
        auto line = output.substr(0, end);
        // The min clamps the removal when the last line has no trailing newline, so the loop ends
        // instead of overrunning.
        output.remove_prefix(std::min(end + 1, output.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty()) locales.emplace_back(line);
    }
    return locales;
}

std::vector<std::string> readInstalledLocales(ToolRunner& tools) {
    ToolOptions options;
    options.timeLimit = std::chrono::seconds(10);
    const auto result = tools.runTool("/usr/bin/locale", {"-a"}, options);
    // A missing tool, a nonzero exit status or a timeout all give an empty list rather than
    // partial output.
    if (!result || result->status != 0 || result->timedOut) return {};
    return parseLocaleList(result->out);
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
    // With no dot, rfind gives npos and the whole name is used. "zh_Hans.lproj" becomes "zh-hans".
    const auto dot = folderName.rfind('.');
    return dashed(lowerAscii(folderName.substr(0, dot)));
}

bool isKeptLanguage(const std::string& tag, const std::set<std::string>& keep) {
    return keep.contains(tag) || keep.contains(firstPiece(tag));
}

std::string enclosingBundle(const std::string& path) {
    // Tries each slash-ended prefix from the shortest; the last pass, with end at npos, tests the
    // whole path. "/Apps/Foo.app/Contents/x" returns "/Apps/Foo.app", so a bundle nested inside it
    // is never the answer.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const auto prefix = path.substr(0, end);
        if (prefix.ends_with(".app") && prefix.size() > 1) return prefix;
        if (end == std::string::npos) return {};
    }
}

std::string applicationName(const std::string& bundle) {
    const auto name = lastComponent(bundle);
    const auto dot = name.rfind('.');
    // "Foo.app" gives "Foo"; a name with no dot comes back unchanged.
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string appNameInPath(const std::string& path) {
    const auto bundle = enclosingBundle(path);
    if (bundle.empty()) return {};
    auto name = lastComponent(bundle);
    // Repeats until no ".app" is left anywhere in the name, so "Foo.app.app" becomes "Foo".
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app")) {
        name.erase(at, 4);
    }
    return name;
}

bool ownedByUser(const std::string& path) {
    struct stat info {};
    // lstat checks the owner of a link itself, and getuid is the real user, not the effective one.
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

}  // namespace qb
