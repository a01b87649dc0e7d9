#include "shortcut/key_state.hpp"

#include "shortcut/key_state_internal.hpp"

namespace plumora {

bool is_modifier_key(std::uint32_t code) {
    return code == 0x10 || code == 0x11 || code == 0x12 || code == 0x5B || code == 0x5C ||
           (code >= 0xA0 && code <= 0xA5);
}

std::uint32_t current_modifiers(const KeyState& state) {
    std::uint32_t m = 0;
    if (state.is_down(0x10) || state.is_down(0xA0) || state.is_down(0xA1)) m |= MOD_SHIFT;
    if (state.is_down(0x11) || state.is_down(0xA2) || state.is_down(0xA3)) m |= MOD_CTRL;
    if (state.is_down(0x12) || state.is_down(0xA4) || state.is_down(0xA5)) m |= MOD_ALT;
    if (state.is_down(0x5B) || state.is_down(0x5C)) m |= MOD_WIN;
    return m;
}

void on_key(KeyState& state, std::uint32_t key_code, bool down) {
    if (key_code < 1 || key_code > 254) return;
    if (state.is_down(key_code) == down) return;
    if (down) {
        Chord chord{current_modifiers(state), key_code};
        state.down_keys.set(key_code);
        if (is_modifier_key(key_code)) {
            state.pending_modifier = chord;
        } else {
            state.pending_modifier.reset();
            state.chord_queue.push_back(chord);
        }
    } else {
        state.down_keys.reset(key_code);
        if (state.pending_modifier && state.pending_modifier->key_code == key_code) {
            state.chord_queue.push_back(*state.pending_modifier);
            state.pending_modifier.reset();
        }
    }
}

}  // namespace plumora
