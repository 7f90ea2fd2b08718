#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb {

// The lines of a tool's output or a small file: split at "\n", a "\r" before
// it dropped, no empty line after a final newline. Views into `text`.
inline std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The same lines as strings of their own, for parsers that keep or edit them.
inline std::vector<std::string> splitLineCopies(std::string_view text) {
    const auto views = splitLines(text);
    return {views.begin(), views.end()};
}

}  // namespace qb
