/*
 * Collects pending updates from apt, Flatpak (user and system scopes), Snap and fwupd by running
 * each tool with a time limit and turning its standard output into DetailLine rows. A pkcon
 * refresh runs first so the lists are current, and its outcome is ignored. checkSystemUpdates
 * counts how many tools produced an outcome and how many gave a readable answer. From those two
 * counts and the rows it picks one of four results: error, attention, error, or up to date.
 */
#include "panels/updates/SystemUpdates.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/Text.h"

namespace qb::updates {
namespace {

using namespace std::chrono_literals;

// Splits on runs of spaces and tabs, so leading, trailing or repeated separators give no empty
// words: "  a\t b " → {"a", "b"}.
std::vector<std::string> wordsOf(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const auto start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// With one side empty only the other is shown, so a missing old version reads just "1.2". Both
// empty give "".
std::string arrow(const std::string& from, const std::string& to) {
    if (from.empty()) return to;
    if (to.empty()) return from;
    return from + " → " + to;
}

// Whether a tool ran to the end with the status that means "answered".
bool answered(const ToolOutcome& result, std::initializer_list<int> statuses) {
    // No outcome, meaning the tool wasn't run, or a run cut off by its time limit is never an
    // answer, whatever status it carries.
    if (!result || result->timedOut) return false;
    for (const int status : statuses)
        if (result->status == status) return true;
    return false;
}

// Only the time limit is set; every other option keeps its default.
ToolOptions limited(std::chrono::seconds limit) {
    ToolOptions options;
    options.timeLimit = limit;
    return options;
}

}  // namespace

// "name/suite[,suite] version arch [upgradable from: old]"
std::vector<DetailLine> parseAptUpgradable(std::string_view out) {
    std::vector<DetailLine> rows;
    for (const auto line : splitLines(out)) {
        const auto words = wordsOf(line);
        // Exactly six words are needed, so "wget/jammy 1.2 amd64 [upgradable from: 1.1]" passes,
        // while apt's "Listing..." line or a row with any extra word is skipped.
        if (words.size() != 6 || words[3] != "[upgradable" || words[4] != "from:" ||
            !words[5].ends_with("]"))
            continue;
        const auto slash = words[0].find('/');
        // There must be a name before the slash; a line with no slash or a leading one is skipped.
        if (slash == 0 || slash == std::string::npos) continue;
        // Drops the closing "]" ("1.1]" → "1.1"), giving the note "1.1 → 1.2" for the name "wget".
        const auto old = words[5].substr(0, words[5].size() - 1);
        rows.push_back({words[0].substr(0, slash), arrow(old, words[1]), "apt"});
    }
    return rows;
}

namespace {

// An application ID is reverse-DNS: at least two dot-separated parts of letters,
// digits, "_" and "-". Checked by hand: std::regex recurses once per character,
// so one long line of output would overflow the stack.
bool isFlatpakAppId(std::string_view line) {
    // An empty line has no dot and fails here, before front() and back() are reached.
    if (line.find('.') == std::string_view::npos) return false;
    // A leading, trailing or doubled dot would leave an empty part, so ".org.App", "org.App." and
    // "org..App" fail.
    if (line.front() == '.' || line.back() == '.' || line.find("..") != std::string_view::npos)
        return false;
    return line.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") ==
           std::string_view::npos;
}

}  // namespace

std::vector<DetailLine> parseFlatpakUpdates(std::string_view out, std::string_view scope) {
    std::vector<DetailLine> rows;
    for (const auto line : splitLines(out)) {
        // Any line that isn't a bare ID is dropped; the note is the scope as given, "user" or
        // "system".
        if (!isFlatpakAppId(line)) continue;
        rows.push_back({std::string(line), std::string(scope), "Flatpak"});
    }
    return rows;
}

// A header "Name Version Rev … Notes", then one snap per line.
std::vector<DetailLine> parseSnapRefreshList(std::string_view out) {
    std::vector<DetailLine> rows;
    bool inTable = false;
    for (const auto line : splitLines(out)) {
        const auto words = wordsOf(line);
        if (words.empty()) continue;
        // Lines before a header of at least three words starting "Name Version" are ignored, and
        // the header itself is not a row.
        if (!inTable) {
            inTable = words.size() >= 3 && words[0] == "Name" && words[1] == "Version";
            continue;
        }
        // The note is the version alone; the remaining columns are not kept.
        if (words.size() < 2) continue;
        rows.push_back({words[0], words[1], "Snap"});
    }
    return rows;
}

std::optional<std::vector<DetailLine>> parseFwupdUpdates(std::string_view out) {
    // Anything before the first "{", such as a warning, is skipped. With exceptions off, bad JSON
    // parses to a discarded value, which is not an object, so it gives nothing.
    const auto brace = out.find('{');
    if (brace == std::string_view::npos) return std::nullopt;
    const auto document = nlohmann::json::parse(out.substr(brace), nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto devices = document.find("Devices");
    // A missing "Devices" key is an answer with no updates. A "Devices" that isn't an array is
    // unreadable.
    if (devices == document.end()) return std::vector<DetailLine>{};
    if (!devices->is_array()) return std::nullopt;
    std::vector<DetailLine> rows;
    for (const auto& device : *devices) {
        if (!device.is_object()) continue;
        const auto name = device.value("Name", std::string());
        if (name.empty()) continue;
        std::string newest;
        // Only the first release's version is taken as the newest. A device without a usable
        // release gets just its installed version as the note.
        if (const auto releases = device.find("Releases");
            releases != device.end() && releases->is_array() && !releases->empty() &&
            releases->front().is_object())
            newest = releases->front().value("Version", std::string());
        rows.push_back({name, arrow(device.value("Version", std::string()), newest), "firmware"});
    }
    return rows;
}

HealthResult checkSystemUpdates(ToolRunner& tools, const SystemTools& where) {
    // Fresh package lists, through PackageKit so no password is needed; where
    // it is missing the lists are as fresh as the system keeps them.
    (void)tools.runTool(where.pkcon, {"refresh"}, limited(90s));

    std::vector<DetailLine> rows;
    int ran = 0;
    int read = 0;
    // Counts every tool that produced an outcome and counts a read only for an accepted answer. It
    // returns a pointer into that outcome, so each caller keeps the outcome in a named variable
    // for as long as it uses the pointer.
    const auto take = [&](const ToolOutcome& result,
                          std::initializer_list<int> statuses) -> const ToolResult* {
        if (result) ++ran;
        if (!answered(result, statuses)) return nullptr;
        ++read;
        return &*result;
    };
    // apt's own warning about its command line goes to standard error; only
    // standard output is the list.
    const auto aptRun = tools.runTool(where.apt, {"list", "--upgradable"}, limited(60s));
    if (const auto* apt = take(aptRun, {0})) {
        auto found = parseAptUpgradable(apt->out);
        rows.insert(rows.end(), found.begin(), found.end());
    }
    // Each scope is a separate run, so ran and read can each grow by two here. substr(2) drops the
    // "--", so the scope is "user" or "system".
    for (const char* scope : {"--user", "--system"}) {
        const auto result =
            tools.runTool(where.flatpak, {"remote-ls", "--updates", "--columns=application", scope},
                          limited(60s));
        if (const auto* flatpak = take(result, {0})) {
            auto found = parseFlatpakUpdates(flatpak->out, std::string_view(scope).substr(2));
            rows.insert(rows.end(), found.begin(), found.end());
        }
    }
    const auto snapRun = tools.runTool(where.snap, {"refresh", "--list"}, limited(60s));
    if (const auto* snap = take(snapRun, {0})) {
        auto found = parseSnapRefreshList(snap->out);
        rows.insert(rows.end(), found.begin(), found.end());
    }
    // fwupdmgr exits 2 when there is nothing to do.
    const auto firmware = tools.runTool(where.fwupdmgr, {"get-updates", "--json"}, limited(60s));
    // Counted by hand instead of through take, because exit 2 with output that won't parse still
    // counts as read.
    if (firmware) ++ran;
    if (answered(firmware, {0, 2})) {
        // Parsed JSON counts as read. Exit 2 with unparsable output counts as read with no rows.
        // Exit 0 with unparsable output stays unread.
        if (auto found = parseFwupdUpdates(firmware->out)) {
            ++read;
            rows.insert(rows.end(), found->begin(), found->end());
        } else if (firmware->status == 2) {
            ++read;
        }
    }

    // No tool produced an outcome at all.
    if (ran == 0)
        return {HealthStatus::error,
                "Couldn't run apt, Flatpak, Snap or fwupd",
                {},
                "Check  Software ▸ Updates"};
    // Found updates win: any row gives "attention", even when other sources failed. For example,
    // three rows give "3 system updates available".
    if (!rows.empty()) {
        const auto count = rows.size();
        return {HealthStatus::attention,
                std::to_string(count) + " system update" + (count == 1 ? "" : "s") + " available",
                std::move(rows), "Install from  Software ▸ Updates"};
    }
    // Tools ran, but none gave an answer that could be read.
    if (read == 0)
        return {
            HealthStatus::error, "Couldn't read the update list", {}, "Check  Software ▸ Updates"};
    // A source that ran and failed may be hiding updates: not "up to date".
    if (read < ran)
        return {HealthStatus::error,
                "Couldn't read every update list",
                {},
                "Check  Software ▸ Updates"};
    // Reached only when every tool that ran was read and none listed anything. For example, ran =
    // 5 and read = 5 gives ok, while read = 4 was an error above.
    return {HealthStatus::ok, "System is up to date", {}, std::nullopt};
}

}  // namespace qb::updates
