/*
 * Builds the lines of a tab-separated log that records what each tidy run trashed, deleted,
 * quarantined, refused or failed on, and appends them to a file under the user's Library/Logs
 * folder. Each line builder starts with a UTC timestamp and a verb, then adds a category or
 * reason, a byte count and escaped paths, all joined by tabs. runHeaderLine instead opens a run
 * with a blank line and a banner. manifestAppend creates the folder chain when needed and writes
 * one finished line per call, syncing it to disk before it reports success.
 */
#include "tidy/DeleteManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace qb {
namespace {

std::string field(std::int64_t number) { return std::to_string(number); }

// The separator test looks at the line built so far, so an empty field in the middle keeps its
// tab: {"a","","b"} gives a, tab, tab, b. An empty first field adds no tab at all. The callers
// here begin with the timestamp.
std::string joinTabs(std::initializer_list<std::string_view> fields) {
    std::string line;
    for (const auto part : fields) {
        if (!line.empty()) line += '\t';
        line += part;
    }
    return line;
}

// Creates each ancestor in turn. The search starts at index 1 so a leading "/" never yields
// mkdir(""). mkdir results are ignored: folders that already exist pass through, and a real
// failure only shows when the later open fails.
void makeFolder(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    }
    ::mkdir(path.c_str(), 0755);
}

}  // namespace

std::string manifestPath(const std::string& home) {
    return home + "/Library/Logs/quenbrix-tidy-manifest.log";
}

// Backslash is escaped as well, so the four escapes stay reversible. A tab or newline inside a
// path then can't split a line or shift the columns; a tab becomes a backslash followed by "t".
std::string manifestEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\t': escaped += "\\t"; break;
            case '\n': escaped += "\\n"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// gmtime_r gives UTC whatever the local zone is. The 32-byte buffer holds the 20-character
// "YYYY-MM-DDTHH:MM:SSZ" form with room to spare.
std::string manifestTimestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string runHeaderLine(std::chrono::system_clock::time_point when, std::int64_t itemCount,
                          ManifestMode mode) {
    const char* modeText = mode == ManifestMode::trash ? "TRASH (revertible)" : "PERMANENT";
    return "\n=== " + manifestTimestamp(when) + "  Tidy run · " + field(itemCount) +
           " items · mode=" + modeText + " ===";
}

std::string trashedLine(std::chrono::system_clock::time_point when, std::string_view category,
                        std::int64_t bytes, std::string_view path, std::string_view trashedPath) {
    // An empty trash destination is written as "?", so the column after the arrow is never blank.
    const std::string destination = trashedPath.empty() ? "?" : manifestEscape(trashedPath);
    return joinTabs({manifestTimestamp(when), "TRASHED", category, field(bytes),
                     manifestEscape(path), "→", destination});
}

std::string deletedLine(std::chrono::system_clock::time_point when, std::string_view category,
                        std::int64_t bytes, std::string_view path) {
    return joinTabs(
        {manifestTimestamp(when), "DELETED", category, field(bytes), manifestEscape(path)});
}

std::string failedLine(std::chrono::system_clock::time_point when, std::string_view category,
                       std::int64_t bytes, std::string_view path, std::string_view error) {
    return joinTabs({manifestTimestamp(when), "FAILED", category, field(bytes),
                     manifestEscape(path), manifestEscape(error)});
}

std::string quarantinedLine(std::chrono::system_clock::time_point when, std::string_view source,
                            std::string_view destination) {
    // Quarantine lines keep the same column layout as the others, with a fixed category and a byte
    // count of zero.
    return joinTabs({manifestTimestamp(when), "QUARANTINED", "deepclean", "0",
                     manifestEscape(source), "→", manifestEscape(destination)});
}

std::string refusedLine(std::chrono::system_clock::time_point when, std::string_view reason,
                        std::string_view path) {
    return joinTabs({manifestTimestamp(when), "REFUSED", reason, "0", manifestEscape(path)});
}

bool manifestAppend(const std::string& home, std::string_view line) {
    const auto path = manifestPath(home);
    // The folder is everything before the last slash of the manifest path, here home +
    // "/Library/Logs".
    makeFolder(path.substr(0, path.rfind('/')));
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string bytes(line);
    bytes += '\n';
    // One write per line: with O_APPEND it lands whole at the end, even when
    // several writers share the file.
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    // The file is opened, written and closed on every call, and fsync makes the line durable
    // before true is returned.
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    // True only when every byte went out in the single write and fsync succeeded; a short write
    // counts as failure.
    return wrote == static_cast<ssize_t>(bytes.size()) && flushed;
}

}  // namespace qb
