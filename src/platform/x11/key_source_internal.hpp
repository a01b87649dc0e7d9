#pragma once

// What the X11 key source keeps to itself and its tests: which virtual key a
// physical key is, from its keysyms.

#include <cstdint>
#include <span>

#include "platform/x11/key_source.hpp"

namespace plumora::x11 {

// The virtual key of one physical key from its keysyms in the core keyboard
// mapping's order (unshifted first), each read by the key table: a keypad
// key is its Numpad code whatever Num Lock says; otherwise the first keysym
// that has a code decides, so that Shift+1 is still the key 1.
std::uint32_t virtual_key_for_key(std::span<const std::uint32_t> keysyms);

}  // namespace plumora::x11
