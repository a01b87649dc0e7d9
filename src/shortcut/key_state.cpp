/*
 * Tracks held keys and turns presses into chords: a non-modifier press queues its code with the
 * modifiers already held; a modifier press waits as pending and is queued on its release unless
 * another key came first.
 */
#include "shortcut/key_state.hpp"

#include <algorithm>

#include "shortcut/key_state_internal.hpp"

namespace plumora {

bool is_modifier_key(std::uint32_t code) {
    return std::ranges::find(MODIFIER_KEYS, code, &ModifierKey::code) != MODIFIER_KEYS.end();
}

std::uint32_t current_modifiers(const KeyState& state) {
    std::uint32_t bits = 0;
    for (const ModifierKey& key : MODIFIER_KEYS)
        if (state.is_down(key.code)) bits |= key.bit;
    return bits;
}

void on_key(KeyState& state, std::uint32_t key_code, bool down) {
    if (key_code < 1 || key_code > 254) return;
    if (state.is_down(key_code) == down) return;
    if (down) {
        // Modifiers are read before this key's bit is set: Ctrl held, then A gives {MOD_CTRL,
        // 0x41}.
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
        // Releasing some other modifier leaves the pending one in place.
        if (state.pending_modifier && state.pending_modifier->key_code == key_code) {
            state.chord_queue.push_back(*state.pending_modifier);
            state.pending_modifier.reset();
        }
    }
}

}  // namespace plumora
