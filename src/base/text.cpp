/*
 * Trims, compares, checks and repairs UTF-8 text. Trimming peels one ASCII or wider Unicode space
 * at a time from either end. Validation and lossy decoding both walk the bytes with
 * sequence_length, which accepts only well-formed sequences and, on a bad one, reports the length
 * of the ill-formed part, so each part becomes one replacement character.
 */
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace plumora {

namespace {

// UTF-8 encodings of the Unicode White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> WIDE_SPACES{{
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
}};

// This is the space character plus the control range from tab to carriage return.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    if (ascii_space(s.front())) return 1;
    for (auto w : WIDE_SPACES)
        if (s.starts_with(w)) return w.size();
    return 0;
}

std::size_t trailing_space(std::string_view s) {
    if (s.empty()) return 0;
    // Testing the last byte alone is enough for ASCII, because every byte of a multi-byte space
    // has its high bit set.
    if (ascii_space(s.back())) return 1;
    for (auto w : WIDE_SPACES)
        if (s.ends_with(w)) return w.size();
    return 0;
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i], or 0 with `consumed` set to the
// length of the maximal ill-formed subpart there.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& consumed) {
    const auto c = static_cast<unsigned char>(s[i]);
    consumed = 1;
    if (c < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // The narrowed second-byte bounds reject overlong forms (E0, F0), surrogates (ED) and values
    // past U+10FFFF (F4); C0, C1 and F5 upward fall to the final branch.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c == 0xE0) {
        length = 3;
        low = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        length = 3;
    } else if (c == 0xED) {
        length = 3;
        high = 0x9F;
    } else if (c == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        length = 4;
    } else if (c == 0xF4) {
        length = 4;
        high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t j = 1; j < length; ++j) {
        // A sequence cut off by the end of the text fails with consumed covering the bytes valid
        // so far: E1 80 at the end gives consumed 2.
        if (i + j >= s.size()) return 0;
        const auto d = static_cast<unsigned char>(s[i + j]);
        if (d < (j == 1 ? low : 0x80) || d > (j == 1 ? high : 0xBF)) return 0;
        consumed = j + 1;
    }
    return length;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // std::ranges::equal also returns false when the lengths differ.
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Whole words of ASCII at a time: most texts are plain ASCII.
        while (s.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            // A set high bit in any of the eight bytes means a non-ASCII byte lies in this word,
            // so the byte at i is then decoded on its own.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == s.size()) break;
        std::size_t consumed;
        const std::size_t length = sequence_length(s, i, consumed);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed;
        const std::size_t length = sequence_length(bytes, i, consumed);
        if (length == 0) {
            // Skipping consumed rather than one byte makes E0 80 give two replacements, but E1 80
            // 41 give one followed by A.
            text += REPLACEMENT;
            i += consumed;
        } else {
            text.append(bytes.substr(i, length));
            i += length;
        }
    }
    return text;
}

std::string quoted_path(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        // Only these two bytes are escaped; control characters and non-ASCII bytes pass through
        // unchanged.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace plumora
