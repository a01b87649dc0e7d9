#pragma once

// What the key state keeps to itself and its tests.

#include <cstdint>

#include "shortcut/key_state.hpp"

namespace plumora {

// The modifier bits of the keys held down.
std::uint32_t current_modifiers(const KeyState& state);

}  // namespace plumora
