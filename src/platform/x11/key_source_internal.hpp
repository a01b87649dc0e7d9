#pragma once

// What the X11 key source keeps to itself and its tests: the keysym to
// virtual-key mapping.

#include <cstdint>
#include <span>

#include "platform/x11/key_source.hpp"

namespace plumora::x11 {

// The Windows virtual-key code that hotkey texts use for an X keysym, 0 when
// the keysym has none.
std::uint32_t virtual_key_for_keysym(std::uint32_t keysym);

// The virtual key of one physical key from its keysyms in the core keyboard
// mapping's order (unshifted first): a keypad key is its Numpad code whatever
// Num Lock says; otherwise the first keysym that has a code decides, so that
// Shift+1 is still the key 1.
std::uint32_t virtual_key_for_key(std::span<const std::uint32_t> keysyms);

}  // namespace plumora::x11
