// Fuzz target: any bytes as the names in manifest lines. Each line must stay one
// line of UTF-8 with its fixed number of tab-separated fields, and each escaped
// field must read back, the way the restore tool reads it, as the exact bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/DeleteManifest.h"
#include "privileged/SpawnToolRunner.h"

namespace {

using namespace qb;

// The restore tool's reading of a field: \\ \t \n \r and \xhh.
std::optional<std::string> unescape(std::string_view field) {
    std::string bytes;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            bytes += field[i];
            continue;
        }
        if (i + 1 >= field.size()) return std::nullopt;
        const char kind = field[++i];
        if (kind == '\\')
            bytes += '\\';
        else if (kind == 't')
            bytes += '\t';
        else if (kind == 'n')
            bytes += '\n';
        else if (kind == 'r')
            bytes += '\r';
        else if (kind == 'x' && i + 2 < field.size()) {
            const auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                return -1;
            };
            const int high = hex(field[i + 1]), low = hex(field[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const auto tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return parts;
        start = tab + 1;
    }
}

void checkLine(const std::string& line, size_t fieldCount,
               std::initializer_list<std::pair<size_t, std::string_view>> names) {
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos ||
        !isValidUtf8(line)) {
        std::abort();
    }
    const auto parts = fields(line);
    if (parts.size() != fieldCount) std::abort();
    for (const auto& [index, name] : names) {
        if (unescape(parts[index]) != std::optional<std::string>(name)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Up to the first NUL: the item; after it: where it went (NUL ends a Linux name).
    const auto split = input.find('\0');
    const auto path = input.substr(0, split);
    auto other = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    other = other.substr(0, other.find('\0'));
    const auto when = std::chrono::system_clock::from_time_t(1769903999);

    checkLine(trashedLine(when, "caches", 1, path, other), 7,
              {{4, path}, {6, other.empty() ? std::string_view("?") : other}});
    checkLine(deletedLine(when, "logs", 2, path), 5, {{4, path}});
    checkLine(failedLine(when, "logs", 3, path, other), 6, {{4, path}, {5, other}});
    checkLine(quarantinedLine(when, path, other), 7, {{4, path}, {6, other}});
    checkLine(refusedLine(when, "outside", path), 5, {{4, path}});
    if (unescape(manifestEscape(path)) != std::optional<std::string>(std::string(path)))
        std::abort();
    return 0;
}
