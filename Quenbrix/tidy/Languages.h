#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class ToolRunner;

// The user's preferred languages, most wanted first, read the way gettext
// picks message catalogs: every entry of LANGUAGE (a colon-separated priority
// list), then the messages locale — the first non-empty of LC_ALL, LC_MESSAGES
// and LANG. A locale's ".codeset" and "@modifier" are dropped (de_CH.UTF-8@euro
// → de_CH); "C" and "POSIX" name no language and are skipped.
std::vector<std::string> preferredLanguagesFromEnvironment(
    const std::function<const char*(const char*)>& lookup);

// The locales "locale -a" lists, one a line, in its order; blank lines dropped.
std::vector<std::string> parseLocaleList(std::string_view output);
// Runs "locale -a" (within ten seconds); empty when it is absent, fails or hangs.
std::vector<std::string> readInstalledLocales(ToolRunner& tools);

// Language tags never offered: "en", "base", "english", and for every preferred
// language its lower-cased tag with "_" as "-" (pt_BR → pt-br) and that tag's first piece (pt).
std::set<std::string> keepLanguages(const std::vector<std::string>& preferred);

// The tag of a localization folder name: "pt_BR.lproj" → "pt-br".
std::string languageTag(const std::string& folderName);
bool isKeptLanguage(const std::string& tag, const std::set<std::string>& keep);

// The outermost application bundle containing `path` (the first component ending in ".app"), or "".
std::string enclosingBundle(const std::string& path);
// The bundle's application name: its last component without the extension.
std::string applicationName(const std::string& bundle);
// The first component ending in ".app" with every ".app" taken out of it; "" when none.
std::string appNameInPath(const std::string& path);

// Whether the item belongs to the real user of this process; false when unreadable.
bool ownedByUser(const std::string& path);

}  // namespace qb
