#pragma once

#include <optional>
#include <string>

namespace plumora {

// A new sound id: a random version-4 UUID in hyphenated lower-case text, its
// 122 random bits from the system's random source. Fails only when that
// source fails, with the operating system's text.
std::optional<std::string> new_sound_id(std::string& error);

}  // namespace plumora
