/*
 * Builds and appends the lines of the delete manifest, the append-only log of removals. Each line
 * builder formats the time as a UTC timestamp and joins fixed words and escaped paths with tabs.
 * Because tabs and line breaks inside a path are escaped, they cannot split a field or a record.
 * manifestEscape keeps well-formed UTF-8 as it is and writes every other byte as \xhh, so names
 * that are not UTF-8 survive the round trip. manifestAppend opens the file for each line, writes
 * the line in one call with O_APPEND and fsyncs it, and reports an error unless the whole line
 * reached the disk.
 */
#include "manifest/DeleteManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/Files.h"

namespace qb {
namespace {

std::string field(std::int64_t number) {
    return std::to_string(number);
}

// Every caller passes the timestamp first, which is never empty, so each later field gets exactly
// one tab before it.
std::string joinTabs(std::initializer_list<std::string_view> fields) {
    std::string line;
    for (const auto part : fields) {
        if (!line.empty()) line += '\t';
        line += part;
    }
    return line;
}

// Length of the well-formed UTF-8 sequence starting at `at`, or 0 when the byte there starts none.
size_t utf8SequenceLength(std::string_view text, size_t at) {
    // Bytes are read as unsigned so comparisons with 0x80 and above work where char is signed.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    // Most lead bytes allow any continuation byte second; the branches below narrow this range for
    // the leads where some second bytes would be invalid.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // Leads 0xC0 and 0xC1 are left out because they could only encode overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes used as a lead, 0xC0, 0xC1 and 0xF5–0xFF start no sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so each of its bytes is escaped on its
    // own.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string manifestPath(const std::string& stateHome) {
    return stateHome + "/quenbrix/tidy-manifest.log";
}

std::string defaultManifestFile(const std::string& home) {
    const char* state = std::getenv("XDG_STATE_HOME");
    // An unset, empty or relative XDG_STATE_HOME falls back to ~/.local/state.
    return manifestPath(state && state[0] == '/' ? std::string(state) : home + "/.local/state");
}

std::string manifestEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // i advances in two ways: the escaped characters reach the ++i at the bottom, and the default
    // branch moves i itself and continues.
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default: {
                // Example: "é" (C3 A9) gives length 2 and is copied whole; a lone 0xFF gives 0 and
                // becomes "\xff".
                const size_t length = utf8SequenceLength(text, i);
                if (length == 0) {
                    // File names need not be UTF-8; the log must be, and must keep every byte.
                    static constexpr char kHex[] = "0123456789abcdef";
                    const auto byte = static_cast<unsigned char>(c);
                    escaped += "\\x";
                    escaped += kHex[byte >> 4];
                    escaped += kHex[byte & 0xf];
                    ++i;
                } else {
                    escaped.append(text.substr(i, length));
                    i += length;
                }
                // Skips the shared ++i because i has already moved past the bytes handled here.
                continue;
            }
        }
        ++i;
    }
    return escaped;
}

std::string manifestTimestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    // The result is 20 characters, which fits the 32-byte buffer with its terminator.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string runHeaderLine(std::chrono::system_clock::time_point when, std::int64_t itemCount,
                          ManifestMode mode) {
    const char* modeText = mode == ManifestMode::trash ? "TRASH (revertible)" : "PERMANENT";
    // The leading line feed plus the one manifestAppend adds puts an empty line before each run
    // header.
    return "\n=== " + manifestTimestamp(when) + "  Tidy run · " + field(itemCount) +
           " items · mode=" + modeText + " ===";
}

std::string namedRunHeaderLine(std::chrono::system_clock::time_point when, std::string_view kind,
                               std::string_view name) {
    return "\n=== " + manifestTimestamp(when) + "  " + std::string(kind) + " · " +
           manifestEscape(name) + " ===";
}

std::string trashedLine(std::chrono::system_clock::time_point when, std::string_view category,
                        std::int64_t bytes, std::string_view path, std::string_view trashedPath) {
    // "?" stands for an unknown trash location, so the line keeps its seven fields.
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
    // Quarantine records no size, so the bytes field is a fixed "0".
    return joinTabs({manifestTimestamp(when), "QUARANTINED", "deepclean", "0",
                     manifestEscape(source), "→", manifestEscape(destination)});
}

std::string refusedLine(std::chrono::system_clock::time_point when, std::string_view reason,
                        std::string_view path) {
    return joinTabs({manifestTimestamp(when), "REFUSED", reason, "0", manifestEscape(path)});
}

Status manifestAppend(const std::string& manifest, std::string_view line) {
    const auto& path = manifest;
    // The state folder holds what a user may not want others to read: which files they removed.
    makeFolderChain(parentOf(path), 0700);
    // Each append opens the file afresh; O_CLOEXEC keeps the descriptor out of any tool started
    // later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errnoError(errno, "couldn't open the manifest " + path);
    std::string bytes(line);
    bytes += '\n';
    // One write per line: with O_APPEND it lands whole at the end, even when
    // several writers share the file.
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    // errno is saved before fsync and close can overwrite it.
    const int writeError = wrote < 0 ? errno : 0;
    const int syncError = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Covers both a failed write and a short one; with no errno recorded, ENOSPC is reported.
    if (wrote != static_cast<ssize_t>(bytes.size())) {
        // A short write leaves errno alone; the disk filling up is its usual cause.
        return errnoError(writeError != 0 ? writeError : ENOSPC,
                          "couldn't write to the manifest " + path);
    }
    if (syncError != 0) return errnoError(syncError, "couldn't flush the manifest " + path);
    return {};
}

}  // namespace qb
