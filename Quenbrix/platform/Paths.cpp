/*
 * Expands a leading tilde, and converts between a name's raw bytes and a UTF-8 form that turns
 * back into exactly those bytes. pageText copies well-formed UTF-8 and escapes every other byte as
 * a four-byte private-use code point. nativeText turns those code points back into bytes and
 * copies everything else. Both walk the text with utf8At, which accepts only well-formed
 * sequences. diskSpace passes the home folder to volumeCapacity.
 */
#include "platform/Paths.h"

#include <algorithm>
#include <utility>

namespace qb {

std::string expandTilde(std::string_view path, std::string_view home) {
    if (path == "~") return std::string(home);
    // substr(1) keeps the slash: "~/docs" with home "/home/a" becomes "/home/a/docs".
    if (path.starts_with("~/")) return std::string(home) + std::string(path.substr(1));
    return std::string(path);
}

namespace {

constexpr char32_t kByteBase = 0x10FF00;  // U+10FF80…U+10FFFF stand for the bytes 0x80…0xFF

// The code point of the well-formed UTF-8 sequence at `at` and its length; length 0 when none
// starts there.
std::pair<char32_t, size_t> utf8At(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    size_t length = 0;
    char32_t point = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes, 0xC0, 0xC1 and 0xF5 and above never start a sequence.
        return {0, 0};
    }
    // A sequence cut off by the end of the text counts as malformed, so its bytes are escaped one
    // at a time.
    if (at + length > text.size()) return {0, 0};
    if (byte(at + 1) < low || byte(at + 1) > high) return {0, 0};
    for (size_t i = 1; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return {0, 0};
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    return {point, length};
}

bool standsForByte(char32_t point) {
    return point >= kByteBase + 0x80 && point <= kByteBase + 0xFF;
}

void appendByteStandIn(std::string& text, unsigned char byte) {
    const char32_t point = kByteBase + byte;
    // Encodes kByteBase + byte as four-byte UTF-8: byte 0xFF gives U+10FFFF, written F4 8F BF BF.
    text += static_cast<char>(0xF0 | (point >> 18));
    text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (point & 0x3F));
}

}  // namespace

std::string pageText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto [point, length] = utf8At(bytes, i);
        // A well-formed sequence that itself encodes U+10FF80…U+10FFFF is escaped too, so
        // nativeText cannot mistake it for an escape.
        if (length > 0 && !standsForByte(point)) {
            text.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        // Every byte here is 0x80 or above: ASCII is always well-formed.
        for (const size_t end = i + std::max<size_t>(length, 1); i < end; ++i) {
            appendByteStandIn(text, static_cast<unsigned char>(bytes[i]));
        }
    }
    return text;
}

std::string nativeText(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto [point, length] = utf8At(text, i);
        if (length > 0 && standsForByte(point)) {
            // point - kByteBase is the byte that was escaped, 0x80…0xFF.
            bytes += static_cast<char>(point - kByteBase);
        } else {
            // Malformed input is copied unchanged, one byte at a time.
            bytes.append(text.substr(i, std::max<size_t>(length, 1)));
        }
        i += std::max<size_t>(length, 1);
    }
    return bytes;
}

VolumeCapacity diskSpace(const std::string& home) {
    return volumeCapacity(home);
}

}  // namespace qb
