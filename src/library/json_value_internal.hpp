#pragma once

// What the value tree keeps to itself and its tests: the pieces of its type
// messages.

#include <string>
#include <string_view>

#include "library/json_value.hpp"

namespace plumora {

// The text naming a found value in "invalid type" messages: "null",
// "boolean `true`", "integer `1`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string json_found_text(const JsonValue& value);

// "invalid type: <found>, expected <expected>", e.g.
// invalid_type_message(JsonValue("x"), "a boolean") gives
// "invalid type: string \"x\", expected a boolean".
std::string invalid_type_message(const JsonValue& found, std::string_view expected);

// The expectation text of a boolean.
inline constexpr std::string_view kExpectBool = "a boolean";

}  // namespace plumora
