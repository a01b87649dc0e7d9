#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"

namespace plumora {

// A new sound id: a random version-4 UUID in hyphenated lower-case text, its
// 122 random bits from the system's random source. Fails only when that
// source fails, with the operating system's text.
Result<std::string> new_sound_id();

}  // namespace plumora
