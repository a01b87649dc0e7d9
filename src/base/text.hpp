#pragma once

#include <string>
#include <string_view>

namespace plumora {

// Unicode White_Space trimming of UTF-8 text (both ends).
std::string_view trim_white_space(std::string_view text);

// Whether two texts are the same but for the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one for
// each maximal ill-formed subpart (the Unicode recommendation).
std::string utf8_lossy(std::string_view bytes);

// A path as a quoted string: a backslash or a double quote inside escaped by
// a backslash.
std::string quoted_path(const std::string& path);

}  // namespace plumora
