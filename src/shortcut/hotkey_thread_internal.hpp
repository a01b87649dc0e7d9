#pragma once

// What the hotkey thread keeps to itself and its tests and benchmarks: the
// loop that spawn_hotkey_thread runs, which they drive turn by turn.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "shortcut/hotkey_thread.hpp"

namespace plumora {

inline constexpr std::chrono::milliseconds HOTKEY_TURN_WAIT{5};

// The hotkey thread's state and its loop. spawn_hotkey_thread runs one on its
// own thread; tests drive turn() directly.
class HotkeyLoop {
  public:
    HotkeyLoop(Receiver<HotkeyUpdate> updates, HotkeyActions actions,
               std::shared_ptr<std::atomic<bool>> capture,
               std::shared_ptr<std::atomic<bool>> editing, std::unique_ptr<KeySource> source,
               std::uint32_t own_pid);

    // One turn: take at most one update (answering it), deliver the key
    // events, poll the watched keys, then report (capture) or fire the
    // chords, and wait up to 5 ms (with a source that wakes the loop itself,
    // up to its idle wait). False when the update channel has closed
    // and the thread must end.
    bool turn();
    // Turns until the channel closes.
    void run();

    const HotkeyMap& map() const { return map_; }
    const std::vector<std::uint32_t>& polled_keys() const { return polled_keys_; }
    KeyState& key_state() { return keys_; }

  private:
    void take_update(HotkeyUpdate update);
    void handle(const Chord& chord);

    Receiver<HotkeyUpdate> updates_;
    HotkeyActions actions_;
    std::shared_ptr<std::atomic<bool>> capture_;
    std::shared_ptr<std::atomic<bool>> editing_;
    std::unique_ptr<KeySource> source_;
    std::uint32_t own_pid_;
    HotkeyMap map_;
    std::vector<std::uint32_t> polled_keys_;
    KeyState keys_;
    std::vector<Chord> taken_;
    bool woken_ = false;  // the source wakes the loop: its idle wait holds
};

}  // namespace plumora
