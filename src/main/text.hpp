#pragma once

// Small text rules the command bodies share.

#include <string>
#include <string_view>
#include <vector>

#include "library/fd_writer.hpp"
#include "shortcut/chord.hpp"

namespace plumora {

// os_error_message ("<strerror> (os error <errno>)") comes with the library's file writer.

// trim_white_space (Unicode White_Space, both ends) comes with the hotkey text.

// "#" and six ASCII hexadecimal digits, either case.
bool is_color_text(std::string_view text);

// a <= x <= b; NaN and the infinities fail, -0 passes a lower bound of 0.
inline bool in_range(double x, double a, double b) { return x >= a && x <= b; }

// JSON text pieces.
std::string json_quote(std::string_view text);
std::string json_number(double value);  // null when not finite
std::string json_number(float value);
std::string json_string_array(const std::vector<std::string>& items);
std::string json_float_array(const std::vector<float>& items);

// A path as a quoted string: a backslash or a double quote inside escaped by
// a backslash.
std::string quoted_path(const std::string& path);

}  // namespace plumora
