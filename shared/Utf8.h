#pragma once

#include <string_view>

namespace qb {

// Whether `bytes` is well-formed UTF-8: no stray continuation bytes, no cut
// sequences, no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool isValidUtf8(std::string_view bytes);

}  // namespace qb
