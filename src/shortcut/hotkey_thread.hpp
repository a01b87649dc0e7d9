#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "shortcut/hotkey_map.hpp"
#include "shortcut/key_state.hpp"

namespace plumora {

// The desktop's keyboard as the hotkey thread sees it. An implementation
// belongs to the hotkey thread: it is created and used only there.
class KeySource {
  public:
    virtual ~KeySource() = default;
    // Applies with on_key every key press and release seen since the last
    // call, whatever window had the focus. Never blocks and never swallows
    // a key: the focused program still gets it.
    virtual void deliver(KeyState& state) = 0;
    // The keys held down right now.
    virtual KeySet poll() = 0;
    // The process id of the program whose window has the focus, 0 when no
    // window has it or its process is unknown.
    virtual std::uint32_t focused_pid() = 0;
    // Waits until key events may be waiting, at most `timeout`; a call of
    // the waker() ends it early.
    virtual void wait(std::chrono::milliseconds timeout) = 0;
    // A source whose wait() returns as soon as a key event comes, and for
    // every call of the function this gives (from any thread), lets the loop
    // wait longer between turns when nothing happens: at most
    // idle_wait() (asked every turn), which its poll() takes into account.
    // Others give no waker
    // and the loop keeps its short turn.
    virtual std::function<void()> waker() { return {}; }
    virtual std::chrono::milliseconds idle_wait() const { return std::chrono::milliseconds{5}; }
    // The map in force changed. A source that registers the bindings with the
    // desktop (rather than watching every key) follows it here.
    virtual void bind(const HotkeyMap& map, const HotkeyDescriptions& descriptions) {
        (void)map;
        (void)descriptions;
    }
};

// Called on the hotkey thread once, when it starts; may return null (no
// display, no keyboard access), and the thread then runs without keys.
using KeySourceFactory = std::function<std::unique_ptr<KeySource>()>;

// What the hotkey thread does when a binding fires. Each is called on the
// hotkey thread and must return at once: start the work elsewhere.
// An empty function does nothing.
struct HotkeyActions {
    // Start an exclusive play of the sound (no layer) on the async runtime;
    // when it fails, emit `audio-error` with its message.
    std::function<void(const std::string& sound_id)> play_sound;
    // Post the overlay toggle (show and place it, or hide it) to the event
    // loop thread, ignoring its failure.
    std::function<void()> toggle_overlay;
    // Emit an event to every window; `json_payload` is a JSON text (here
    // always a string). Failures are ignored.
    std::function<void(std::string_view event, std::string json_payload)> emit;
};

// Starts the hotkey thread (detached, never joined) with an empty map and both
// flags false. The thread creates its key source with `make_key_source` and
// runs until every copy of the returned handle's `updates` is gone. No
// hotkey fires before the first apply_hotkeys has been answered.
HotkeyHandle spawn_hotkey_thread(HotkeyActions actions, KeySourceFactory make_key_source);

// The modifier keys always polled, before the bound keys: those of
// MODIFIER_KEYS that a keyboard reports (all but the generic three).
inline constexpr std::array<std::uint32_t, MODIFIER_KEYS.size() - 3> POLLED_MODIFIERS = [] {
    std::array<std::uint32_t, MODIFIER_KEYS.size() - 3> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = MODIFIER_KEYS[3 + i].code;
    return codes;
}();

}  // namespace plumora
