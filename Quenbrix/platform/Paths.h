#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Volume.h"

namespace qb {

// "~" and a leading "~/" become the home folder; "~user" and everything else stay as given.
std::string expandTilde(std::string_view path, std::string_view home);

// Total and available capacity of the volume holding the home folder; 0 when unknown.
VolumeCapacity diskSpace(const std::string& home);

// Linux names are bytes; the page speaks UTF-8. `pageText` gives the page a
// UTF-8 form of any bytes that `nativeText` turns back into exactly those
// bytes: each byte that is not part of well-formed UTF-8 becomes the code point
// U+10FF00 + byte (private use, U+10FF80…U+10FFFF), and a name that really
// holds one of those code points has its own bytes escaped the same way.
// Well-formed UTF-8 outside that range passes unchanged.
std::string pageText(std::string_view bytes);
std::string nativeText(std::string_view text);

}  // namespace qb
