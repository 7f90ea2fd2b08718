/*
 * Path helpers: lastComponent and standardPath work only on the text, while realPath resolves
 * links through the C library's realpath.
 */
#include "shared/PathText.h"

#include <cstdlib>
#include <vector>

namespace qb {

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string standardPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return "";
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The comparison is <= so the piece after the last slash is handled too; "/a/../b/" splits
    // into "", "a", "..", "b" and "", which yields "/b".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto piece = path.substr(start, end - start);
        if (piece == "..") {
            if (!pieces.empty()) pieces.pop_back();
        } else if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    if (pieces.empty()) return "/";
    std::string standard;
    for (const auto piece : pieces) {
        standard += '/';
        standard += piece;
    }
    return standard;
}

std::optional<std::string> realPath(const std::string& path) {
    // c_str would end the text at the first NUL, so realpath would resolve a different, shorter
    // path; such input is refused instead.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // With a null buffer realpath allocates the result, which is copied into a std::string and
    // then freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

}  // namespace qb
