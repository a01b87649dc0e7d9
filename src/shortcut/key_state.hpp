#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "shortcut/chord.hpp"

namespace plumora {

// Which keys the hotkey thread believes are held, and the chords their
// presses produced since the loop last took them. Owned by the hotkey thread.
struct KeyState {
    std::vector<Chord> chord_queue;
    std::array<std::uint64_t, 4> down_keys{};  // one bit per key code
    // The last modifier pressed; it fires on release unless another key
    // was pressed in between.
    std::optional<Chord> pending_modifier;

    bool is_down(std::uint32_t code) const {
        return code < 256 && (down_keys[code >> 6] >> (code & 63) & 1) != 0;
    }
};

// Shift, Ctrl, Alt (generic, left and right) and the two Win keys.
bool is_modifier_key(std::uint32_t code);

// Applies one key event. Cheap enough for the raw key path: it updates one
// bit and may append one chord. Codes outside 1 to 254, auto-repeat presses
// and releases of keys that are not down change nothing.
void on_key(KeyState& state, std::uint32_t key_code, bool down);

}  // namespace plumora
