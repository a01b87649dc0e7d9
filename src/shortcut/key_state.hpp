#pragma once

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

// Shift, Ctrl, Alt (generic, left and right) and the two Win keys.
bool is_modifier_key(std::uint32_t code);

// Applies one key event. Cheap enough for the raw key path: it updates one
// bit and may append one chord. Codes outside 1 to 254, auto-repeat presses
// and releases of keys that are not down change nothing.
void on_key(KeyState& state, std::uint32_t key_code, bool down);

}  // namespace plumora
