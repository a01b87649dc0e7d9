#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "shortcut/chord.hpp"

namespace plumora {

// Key codes (Windows virtual-key codes) that are held down, one bit each.
using KeySet = std::bitset<256>;

// Which keys the hotkey thread believes are held, and the chords their
// presses produced since the loop last took them. Owned by the hotkey thread.
struct KeyState {
    std::vector<Chord> chord_queue;
    KeySet down_keys;
    // The last modifier pressed; it fires on release unless another key
    // was pressed in between.
    std::optional<Chord> pending_modifier;

    bool is_down(std::uint32_t code) const {
        return code < down_keys.size() && down_keys.test(code);
    }
};

// The modifier keys and the chord bit each holds down: Shift, Ctrl and Alt by
// their generic codes, then the keys of either side (which a keyboard
// reports) and the two Win keys.
struct ModifierKey {
    std::uint32_t code;
    std::uint32_t bit;
};
inline constexpr std::array<ModifierKey, 11> MODIFIER_KEYS{{
    {0x10, MOD_SHIFT},
    {0x11, MOD_CTRL},
    {0x12, MOD_ALT},
    {0xA0, MOD_SHIFT},
    {0xA1, MOD_SHIFT},
    {0xA2, MOD_CTRL},
    {0xA3, MOD_CTRL},
    {0xA4, MOD_ALT},
    {0xA5, MOD_ALT},
    {0x5B, MOD_WIN},
    {0x5C, MOD_WIN},
}};

// One of MODIFIER_KEYS.
bool is_modifier_key(std::uint32_t code);

// Applies one key event. Cheap enough for the raw key path: it updates one
// bit and may append one chord. Codes outside 1 to 254, auto-repeat presses
// and releases of keys that are not down change nothing.
void on_key(KeyState& state, std::uint32_t key_code, bool down);

}  // namespace plumora
