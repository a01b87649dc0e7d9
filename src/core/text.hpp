#pragma once

// Small text rules the command bodies share.

#include <string>
#include <string_view>
#include <vector>

namespace plumora {

// "#" and six ASCII hexadecimal digits, either case.
bool is_color_text(std::string_view text);

// a <= x <= b; NaN and the infinities fail, -0 passes a lower bound of 0.
inline bool in_range(double x, double a, double b) { return x >= a && x <= b; }

}  // namespace plumora
