/*
 * Runs the hotkey thread: spawn_hotkey_thread makes the update channel and the two shared flags,
 * then starts a detached thread that creates its key source and runs a HotkeyLoop. Each turn takes
 * at most one new map, feeds the source's key events and polled key states through on_key into
 * KeyState, and either reports the queued chords (capture) or looks each up and calls the matching
 * HotkeyActions, gated by focus and the editing flag. Then it waits on the source, or on the
 * channel without one.
 */
#include "shortcut/hotkey_thread.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/channel.hpp"
#include "base/json_text.hpp"
#include "base/result.hpp"
#include "base/thread_name.hpp"
#include "shortcut/hotkey_thread_internal.hpp"

namespace plumora {

HotkeyLoop::HotkeyLoop(Receiver<HotkeyUpdate> updates, HotkeyActions actions,
                       std::shared_ptr<std::atomic<bool>> capture,
                       std::shared_ptr<std::atomic<bool>> editing,
                       std::unique_ptr<KeySource> source, std::uint32_t own_pid)
    : updates_(std::move(updates)),
      actions_(std::move(actions)),
      capture_(std::move(capture)),
      editing_(std::move(editing)),
      source_(std::move(source)),
      own_pid_(own_pid) {
    // Room for a turn's chords up front, so on_key rarely has to grow the queue.
    keys_.chord_queue.reserve(16);
    // An update then ends the wait at once, however long the turn.
    if (source_) {
        if (std::function<void()> wake = source_->waker()) {
            updates_.on_send(std::move(wake));
            // Lets turn() wait up to the source's idle_wait instead of the short turn.
            woken_ = true;
        }
    }
}

void HotkeyLoop::take_update(HotkeyUpdate update) {
    // Rebuilt from scratch: modifiers first, then each bound key not among them; a key in several
    // chords is listed once per chord, which on_key absorbs since the state already matches.
    polled_keys_.assign(POLLED_MODIFIERS.begin(), POLLED_MODIFIERS.end());
    for (const auto& [chord, entry] : update.map)
        if (std::find(POLLED_MODIFIERS.begin(), POLLED_MODIFIERS.end(), chord.key_code) ==
            POLLED_MODIFIERS.end())
            polled_keys_.push_back(chord.key_code);
    map_ = std::move(update.map);
    if (source_) source_->bind(map_, update.descriptions);
    // Sent after bind, so apply_hotkeys returns only once the source follows the new map too.
    update.reply.send(Status());  // a caller that is gone is no concern
}

bool HotkeyLoop::turn() {
    HotkeyUpdate update;
    switch (updates_.try_recv(update)) {
        case RecvStatus::Value:
            take_update(std::move(update));
            break;
        case RecvStatus::Closed:
            return false;
        case RecvStatus::Empty:
            break;
    }

    if (source_) {
        // Events first, then polling: the poll corrects presses or releases the events missed, and
        // on_key ignores keys whose state already matches, so no chord is queued twice.
        source_->deliver(keys_);
        if (!polled_keys_.empty()) {
            KeySet held = source_->poll();
            for (std::uint32_t code : polled_keys_) on_key(keys_, code, held.test(code));
        }
    }

    // Swapping hands the chords over and leaves an empty queue that keeps taken_'s old capacity,
    // so neither vector reallocates from turn to turn.
    taken_.clear();
    taken_.swap(keys_.chord_queue);
    for (const Chord& chord : taken_) {
        if (capture_->load()) {
            // Only the first chord of a turn is reported; nothing fires.
            if (actions_.emit) actions_.emit("captured-hotkey", json_quote(format_chord(chord)));
            break;
        }
        handle(chord);
    }

    if (source_)
        source_->wait(woken_ ? std::max(HOTKEY_TURN_WAIT, source_->idle_wait()) : HOTKEY_TURN_WAIT);
    else
        updates_.wait_for(HOTKEY_TURN_WAIT);
    return true;
}

void HotkeyLoop::handle(const Chord& chord) {
    auto it = map_.find(chord);
    if (it == map_.end()) return;
    const HotkeyEntry& entry = it->second;

    // Without a source fg is 0, never our pid, so only global entries can pass.
    std::uint32_t fg = source_ ? source_->focused_pid() : 0;
    // A local entry fires only while our own window has the focus, and nothing fires while one of
    // our text fields is being edited.
    if (fg != own_pid_ && !entry.global) return;
    if (fg == own_pid_ && editing_->load()) return;

    switch (entry.action.kind) {
        case HotkeyAction::Kind::ToggleOverlay:
            if (actions_.toggle_overlay) actions_.toggle_overlay();
            break;
        case HotkeyAction::Kind::PlaySound:
            if (actions_.play_sound) actions_.play_sound(entry.action.value);
            break;
        case HotkeyAction::Kind::AppAction:
            if (actions_.emit) actions_.emit("app-hotkey", json_quote(entry.action.value));
            break;
    }
}

void HotkeyLoop::run() {
    while (turn()) {
    }
}

HotkeyHandle spawn_hotkey_thread(HotkeyActions actions, KeySourceFactory make_key_source) {
    auto [updates, receiver] = make_channel<HotkeyUpdate>();
    auto capture = std::make_shared<std::atomic<bool>>(false);
    auto editing = std::make_shared<std::atomic<bool>>(false);
    // The flags are captured as shared copies, so the loop sees what the handle's holders set.
    std::thread([receiver = std::move(receiver), actions = std::move(actions),
                 make_key_source = std::move(make_key_source), capture, editing]() mutable {
        name_this_thread("pm-hotkeys");
        // A null source leaves a thread that still answers updates but never fires.
        std::unique_ptr<KeySource> source = make_key_source ? make_key_source() : nullptr;
        HotkeyLoop loop(std::move(receiver), std::move(actions), capture, editing,
                        std::move(source), static_cast<std::uint32_t>(::getpid()));
        loop.run();
    }).detach();
    return HotkeyHandle{std::move(updates), std::move(capture), std::move(editing)};
}

}  // namespace plumora
