#pragma once

// What the request reader keeps to itself and its fuzz target.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "bridge/request_read.hpp"

namespace plumora {

// Where the value of the top-level member "args" lies in an object's text,
// found by the text's structure alone (strings and brackets), as offset and
// length; nothing when there is no such member or the structure is broken.
std::optional<std::pair<std::size_t, std::size_t>> find_args_text(std::string_view text);

}  // namespace plumora
