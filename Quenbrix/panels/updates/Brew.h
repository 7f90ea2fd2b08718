#pragma once

// Homebrew on Linux: what is out of date, upgrading it, and rolling the last
// upgrade back while Homebrew still keeps the versions it replaced.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panels/updates/Health.h"
#include "platform/Clock.h"
#include "platform/ToolRunner.h"

namespace qb::updates {

struct OutdatedPackage {
    std::string name, installed, current;
};

struct Outdated {
    std::vector<OutdatedPackage> formulae;
    std::vector<OutdatedPackage> casks;  // always empty on Linux, which has no casks
};

struct FormulaSnap {
    std::string name, oldVersion, newVersion;
};

struct RollbackRecord {
    double when = 0;  // seconds since the Unix epoch
    std::vector<FormulaSnap> formulae;
    std::vector<std::string> caskNames;
};

// `brew outdated --json=v2`, read from its first "{" (brew may warn first).
std::optional<Outdated> parseBrewOutdated(std::string_view out);
// `brew list --versions <name>` → the installed versions (the first line, name dropped).
std::vector<std::string> parseListVersions(std::string_view out);

// A formula or tap name: "wget", "python@3.12", "user/tap/tool". Each
// "/"-separated part starts with a letter or digit, so "." and ".." never pass.
bool isPackageName(std::string_view name);
// A recorded version before it goes into a command or a path.
bool isVersionText(std::string_view version);

std::optional<RollbackRecord> decodeRecord(std::string_view json);
std::string encodeRecord(const RollbackRecord& record);

// The standard Homebrew prefixes on Linux, in the order they are tried.
std::vector<std::string> brewCandidates(const std::string& home);
std::optional<std::string> findBrew(const std::vector<std::string>& candidates);

// Everything Homebrew work needs from outside.
struct BrewContext {
    ToolRunner& tools;
    const Clock& clock;
    std::optional<std::string> brew;  // nothing: Homebrew isn't installed
    std::string recordFile;           // where the last upgrade is remembered
};

HealthResult checkBrewOutdated(const BrewContext& context);
// What an upgrade or a rollback tells the user, and whether it did what was asked.
struct BrewNotice {
    bool ok = false;
    std::string text;
};
// `names` empty: upgrade everything outdated.
BrewNotice upgradeBrew(const BrewContext& context, const std::vector<std::string>& names);
BrewNotice rollbackBrew(const BrewContext& context);
// Rollback is offered when the record exists, decodes and names a formula.
bool rollbackAvailable(const std::string& recordFile);

// Texts the page shows.
namespace brew_text {
inline constexpr const char* kNotInstalled = "Homebrew isn't installed.";
inline constexpr const char* kNothingToUpdate = "Nothing to update.";
inline constexpr const char* kUnreadable = "Couldn't read brew's output";
inline constexpr const char* kNoRecord = "There's no recent update to roll back.";
}  // namespace brew_text

}  // namespace qb::updates
