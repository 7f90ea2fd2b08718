/*
 * Drives the brew command for the updates panel: it reports outdated packages, upgrades chosen
 * ones, and undoes the last upgrade of formulae. Every brew call goes through context.tools with a
 * time limit, and callers check context.brew before any call. upgradeBrew runs brew upgrade with
 * install cleanup off so the old kegs stay on disk, then writes a RollbackRecord as JSON to
 * context.recordFile. rollbackBrew reads that record back, deletes each recorded new keg under the
 * Cellar, relinks the formula and deletes the record. Names and versions taken from the record are
 * checked with isPackageName and isVersionText before they reach a path or an argument.
 */
#include "panels/updates/Brew.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/Files.h"

namespace qb::updates {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The record file is not read when it is bigger than 1 MiB.
constexpr std::size_t kRecordLimit = 1 << 20;

// plural(1, "app") gives "1 app"; plural(3, "app") gives "3 apps".
std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Unlike the other trims in this program, this one also strips '\n', because brew's output ends
// with one.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

ToolOptions limited(std::chrono::seconds limit) {
    ToolOptions options;
    options.timeLimit = limit;
    return options;
}

// Dereferences context.brew, so the caller must have checked that brew was found.
ToolOutcome runBrew(const BrewContext& context, std::vector<std::string> args,
                    std::chrono::seconds limit) {
    return context.tools.runTool(*context.brew, args, limited(limit));
}

bool ranCleanly(const ToolOutcome& result) {
    return result && !result->timedOut && result->status == 0;
}

// Entries that are not objects, or that have no name, are skipped. installed is the last element
// of installed_versions, so ["1.0", "1.1"] gives "1.1". A missing current_version leaves current
// empty.
std::vector<OutdatedPackage> packagesOf(const json& document, const char* key) {
    std::vector<OutdatedPackage> packages;
    const auto list = document.find(key);
    if (list == document.end() || !list->is_array()) return packages;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        OutdatedPackage package;
        package.name = entry.value("name", std::string());
        if (package.name.empty()) continue;
        if (const auto versions = entry.find("installed_versions");
            versions != entry.end() && versions->is_array() && !versions->empty() &&
            versions->back().is_string())
            package.installed = versions->back().get<std::string>();
        package.current = entry.value("current_version", std::string());
        packages.push_back(std::move(package));
    }
    return packages;
}

// The exit status is not checked; whether the output parses decides the result.
std::optional<Outdated> outdatedNow(const BrewContext& context) {
    const auto result = runBrew(context, {"outdated", "--json=v2"}, 180s);
    if (!result || result->timedOut) return std::nullopt;
    return parseBrewOutdated(result->out);
}

// On any failure this returns an empty list, so every later contains() check on it fails.
std::vector<std::string> installedVersions(const BrewContext& context, const std::string& name) {
    const auto result = runBrew(context, {"list", "--versions", name}, 60s);
    if (!ranCleanly(result)) return {};
    return parseListVersions(result->out);
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The record is written to a ".tmp" sibling and then renamed over the path, so a reader sees
// either the old file or the whole new one. The folder is requested with mode 0700.
bool writeRecord(const std::string& path, const RollbackRecord& record) {
    const auto folder = fs::path(path).parent_path().string();
    if (!makeFolderChain(folder, 0700)) return false;
    const auto temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << encodeRecord(record);
        // The inner scope closes the stream before the rename.
        if (!out.flush()) return false;
    }
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

std::optional<RollbackRecord> readRecord(const std::string& path) {
    const auto file = readSmallRegularFile(path, kRecordLimit);
    if (!file.text) return std::nullopt;
    return decodeRecord(*file.text);
}

// The Cellar keeps a tap formula under its own last name.
std::string kegName(const std::string& name) {
    return name.substr(name.rfind('/') + 1);
}

}  // namespace

std::optional<Outdated> parseBrewOutdated(std::string_view out) {
    const auto brace = out.find('{');
    if (brace == std::string_view::npos) return std::nullopt;
    // Anything before the first '{' is skipped. Parsing does not throw, and bad JSON gives a
    // discarded value that fails the object check.
    const auto document = json::parse(out.substr(brace), nullptr, false);
    if (!document.is_object()) return std::nullopt;
    if (!document.contains("formulae") && !document.contains("casks")) return std::nullopt;
    return Outdated{packagesOf(document, "formulae"), packagesOf(document, "casks")};
}

// Only the first line is read: "foo 1.0 1.1" gives {"1.0", "1.1"}. Empty output gives an empty
// list.
std::vector<std::string> parseListVersions(std::string_view out) {
    const auto line = out.substr(0, out.find('\n'));
    std::istringstream words{std::string(line)};
    std::vector<std::string> versions;
    std::string word;
    words >> word;  // the formula's name
    while (words >> word) versions.push_back(word);
    return versions;
}

namespace {

// One part of a formula or tap name. Checked by hand: std::regex recurses once
// per character, and brew's output is not ours to bound.
bool isNamePart(std::string_view piece) {
    static constexpr std::string_view kLeading =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The first character must be a letter or a digit, so a part can never be "." or "..".
    return !piece.empty() && kLeading.find(piece.front()) != std::string_view::npos &&
           piece.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+@-") ==
               std::string_view::npos;
}

}  // namespace

// Accepts one to three parts separated by slashes. An empty part, from a leading, trailing or
// doubled slash, fails, and so does a fourth part: "a/b/c" passes, "a/b/c/d" does not.
bool isPackageName(std::string_view name) {
    if (name.empty()) return false;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const auto slash = name.find('/', start);
        const auto piece =
            name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (!isNamePart(piece) || ++parts > 3) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// A version must be a single name part: "1.2.3_1" passes, "1.0/x" and ".1" do not.
bool isVersionText(std::string_view version) {
    return version.find('/') == std::string_view::npos && isPackageName(version);
}

// All or nothing: a missing "when", a non-array list, or any malformed entry rejects the whole
// record.
std::optional<RollbackRecord> decodeRecord(std::string_view text) {
    const auto document = json::parse(text, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    RollbackRecord record;
    const auto when = document.find("when");
    if (when == document.end() || !when->is_number()) return std::nullopt;
    record.when = when->get<double>();
    const auto formulae = document.find("formulae");
    const auto casks = document.find("caskNames");
    if (formulae == document.end() || !formulae->is_array() || casks == document.end() ||
        !casks->is_array())
        return std::nullopt;
    for (const auto& snap : *formulae) {
        if (!snap.is_object()) return std::nullopt;
        const auto field = [&](const char* key) -> std::optional<std::string> {
            const auto it = snap.find(key);
            if (it == snap.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        const auto name = field("name"), oldVersion = field("oldVersion"),
                   newVersion = field("newVersion");
        if (!name || !oldVersion || !newVersion) return std::nullopt;
        record.formulae.push_back({*name, *oldVersion, *newVersion});
    }
    for (const auto& cask : *casks) {
        if (!cask.is_string()) return std::nullopt;
        record.caskNames.push_back(cask.get<std::string>());
    }
    return record;
}

// Field names must stay the same as the ones decodeRecord looks for.
std::string encodeRecord(const RollbackRecord& record) {
    json formulae = json::array();
    for (const auto& snap : record.formulae)
        formulae.push_back({{"name", snap.name},
                            {"oldVersion", snap.oldVersion},
                            {"newVersion", snap.newVersion}});
    return json{{"when", record.when}, {"formulae", formulae}, {"caskNames", record.caskNames}}
        .dump();
}

std::vector<std::string> brewCandidates(const std::string& home) {
    return {"/home/linuxbrew/.linuxbrew/bin/brew", home + "/.linuxbrew/bin/brew"};
}

// Returns the first candidate that is a regular file, following links, and that this process may
// execute; otherwise nullopt.
std::optional<std::string> findBrew(const std::vector<std::string>& candidates) {
    for (const auto& path : candidates) {
        std::error_code error;
        if (fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

HealthResult checkBrewOutdated(const BrewContext& context) {
    // A missing brew counts as ok, not as an error.
    if (!context.brew)
        return {HealthStatus::ok, "Homebrew isn't installed — nothing to check", {}, std::nullopt};
    const auto result = runBrew(context, {"outdated", "--json=v2"}, 180s);
    if (!result || result->timedOut)
        return {HealthStatus::error, "Couldn't run brew outdated", {}, std::nullopt};
    const auto outdated = parseBrewOutdated(result->out);
    if (!outdated) return {HealthStatus::error, brew_text::kUnreadable, {}, std::nullopt};
    std::vector<DetailLine> names;
    for (const auto* list : {&outdated->formulae, &outdated->casks})
        for (const auto& package : *list) names.push_back({package.name, {}, {}});
    if (names.empty())
        return {HealthStatus::ok, "All Homebrew packages are up to date", {}, std::nullopt};
    const auto count = names.size();
    return {HealthStatus::attention, plural(count, "Homebrew package") + " out of date",
            std::move(names), "Update them yourself in a terminal:  brew upgrade"};
}

// An empty names list means every outdated package. Names that fail isPackageName are dropped.
BrewNotice upgradeBrew(const BrewContext& context, const std::vector<std::string>& names) {
    if (!context.brew) return {false, brew_text::kNotInstalled};
    const auto outdated = outdatedNow(context);
    if (!outdated) return {false, brew_text::kUnreadable};

    std::vector<std::string> wanted;
    for (const auto& name : names)
        if (isPackageName(name)) wanted.push_back(name);
    // Names were sent but none is a package name: that is a request for
    // nothing, never a request for everything.
    if (!names.empty() && wanted.empty()) return {false, brew_text::kNothingToUpdate};
    // Only packages that brew itself reports as outdated are kept, so each argument passed to
    // upgrade comes from brew's own list.
    const auto selected = [&](const std::vector<OutdatedPackage>& list) {
        std::vector<OutdatedPackage> chosen;
        for (const auto& package : list)
            if (wanted.empty() || contains(wanted, package.name)) chosen.push_back(package);
        return chosen;
    };
    const auto formulae = selected(outdated->formulae);
    const auto casks = selected(outdated->casks);
    if (formulae.empty() && casks.empty()) return {false, brew_text::kNothingToUpdate};

    std::vector<std::string> args{"upgrade"};
    for (const auto* list : {&formulae, &casks})
        for (const auto& package : *list) args.push_back(package.name);
    ToolOptions options = limited(std::chrono::hours(2));
    // Keeping the old versions on disk is what makes a rollback possible.
    options.environment = {"HOMEBREW_NO_INSTALL_CLEANUP=1", "HOMEBREW_NO_AUTO_UPDATE=1",
                           "HOMEBREW_NO_ENV_HINTS=1"};
    const auto upgrade = context.tools.runTool(*context.brew, args, options);
    // Only a failure to start returns here. A failed or timed-out upgrade still writes a record
    // for whatever did change.
    if (!upgrade) return {false, "Couldn't start Homebrew."};

    // A formula can be rolled back only when both versions are on disk: the
    // old one to return to, and the new one proving the upgrade happened.
    RollbackRecord record;
    // Seconds since the clock's epoch, as a double.
    record.when = std::chrono::duration<double>(context.clock.now().time_since_epoch()).count();
    for (const auto& formula : formulae) {
        const auto versions = installedVersions(context, formula.name);
        // For example, a formula with installed "1.0" and current "1.1" is recorded only if brew
        // list --versions now shows both. If the upgrade failed and only 1.0 is present, it is
        // left out.
        if (contains(versions, formula.installed) && contains(versions, formula.current))
            record.formulae.push_back({formula.name, formula.installed, formula.current});
    }
    for (const auto& cask : casks) record.caskNames.push_back(cask.name);
    // Only the latest upgrade is remembered; a failed write just means no rollback.
    writeRecord(context.recordFile, record);

    // count is the number of packages selected, not the number that succeeded.
    const auto count = formulae.size() + casks.size();
    const bool ok = upgrade->status == 0 && !upgrade->timedOut;
    std::string text = ok ? "Updated " + plural(count, "package") + "."
                          : "Some updates failed — see Homebrew for details.";
    if (!casks.empty()) text += " " + plural(casks.size(), "app") + " can't be rolled back.";
    return {ok, text};
}

BrewNotice rollbackBrew(const BrewContext& context) {
    if (!context.brew) return {false, brew_text::kNotInstalled};
    const auto record = readRecord(context.recordFile);
    if (!record || (record->formulae.empty() && record->caskNames.empty()))
        return {false, brew_text::kNoRecord};
    // The Cellar path must come back absolute, or nothing is deleted.
    const auto cellarRun = runBrew(context, {"--cellar"}, 60s);
    const auto cellar = ranCleanly(cellarRun) ? trimmed(cellarRun->out) : std::string();
    if (cellar.empty() || cellar.front() != '/')
        return {false, "Couldn't locate Homebrew's Cellar."};

    std::size_t rolledBack = 0, cleanedUp = 0;
    std::vector<std::string> unlinked;
    for (const auto& snap : record->formulae) {
        // Entries that fail these checks are skipped silently and are not counted.
        if (!isPackageName(snap.name) || !isVersionText(snap.newVersion) ||
            !isVersionText(snap.oldVersion))
            continue;
        // If the old version is gone, there is nothing to return to, so the entry counts as
        // already cleaned up.
        if (!contains(installedVersions(context, snap.name), snap.oldVersion)) {
            ++cleanedUp;
            continue;
        }
        // For example, Cellar "/home/linuxbrew/.linuxbrew/Cellar", name "foo" and version "1.1"
        // give "/home/linuxbrew/.linuxbrew/Cellar/foo/1.1".
        const auto keg =
            fs::path(cellar + "/" + kegName(snap.name) + "/" + snap.newVersion).lexically_normal();
        const auto kegText = keg.string();
        const auto pieces = std::count_if(keg.begin(), keg.end(), [](const fs::path& piece) {
            return !piece.empty() && piece != "/";
        });
        // The keg must lie under the Cellar and have at least four parts besides the root. With a
        // Cellar of "/c", "/c/foo/1.1" has only three parts and is not removed.
        if (!kegText.starts_with(cellar + "/") || pieces < 4) {
            ++cleanedUp;
            continue;
        }
        // Whether it unlinked or not, the keg folder itself is what goes next.
        (void)runBrew(context, {"unlink", snap.name}, 120s);
        (void)removeTree(kegText);  // a keg already gone is what we want
        // With the new keg removed and the old version on disk, link --overwrite has the old keg
        // to link.
        if (ranCleanly(runBrew(context, {"link", "--overwrite", snap.name}, 120s))) {
            ++rolledBack;
        } else {
            unlinked.push_back(snap.name);
        }
    }
    // The record is removed whatever the outcome, so the same rollback can't run twice. A failed
    // removal is ignored.
    std::error_code error;
    fs::remove(context.recordFile, error);

    std::string caskPiece, cleanedPiece, linkPiece;
    if (!record->caskNames.empty())
        caskPiece = " " + plural(record->caskNames.size(), "app") +
                    " couldn't be rolled back (reinstall from Homebrew to change them).";
    if (cleanedUp > 0)
        cleanedPiece = " " + std::to_string(cleanedUp) + " had already been cleaned up.";
    for (const auto& name : unlinked)
        linkPiece += " " + name + " wasn't rolled back — run brew link " + name + ".";
    if (rolledBack > 0)
        return {true, "Rolled back " + plural(rolledBack, "package") + "." + cleanedPiece +
                          linkPiece + caskPiece};
    return {false, "Nothing could be rolled back." + caskPiece + cleanedPiece + linkPiece};
}

// Only recorded formulae make a rollback available; a record that holds only casks does not.
bool rollbackAvailable(const std::string& recordFile) {
    const auto record = readRecord(recordFile);
    return record && !record->formulae.empty();
}

}  // namespace qb::updates
