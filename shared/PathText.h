#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

// The last component of `path`: trailing slashes ignored, "/" for the root
// itself, the whole text for a bare name.
std::string lastComponent(std::string_view path);

// Lexical standard form: absolute, "." and ".." resolved ("/.." is "/"), "//"
// collapsed, no trailing "/". Links are never looked at. "" for a relative or
// empty path, so a path of unknown meaning never passes for a real one.
std::string standardPath(std::string_view path);

// `path` with every link resolved, or nothing when it can't be resolved (or
// holds a NUL byte, which no real path does).
std::optional<std::string> realPath(const std::string& path);

}  // namespace qb
