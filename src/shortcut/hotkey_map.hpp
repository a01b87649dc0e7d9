#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "library/records.hpp"
#include "shortcut/chord.hpp"

namespace plumora {

// What a hotkey does.
struct HotkeyAction {
    enum class Kind { ToggleOverlay, PlaySound, AppAction };
    Kind kind = Kind::ToggleOverlay;
    std::string value;  // the sound id (PlaySound) or the action name (AppAction)

    static HotkeyAction toggle_overlay() { return {Kind::ToggleOverlay, {}}; }
    static HotkeyAction play_sound(std::string id) { return {Kind::PlaySound, std::move(id)}; }
    static HotkeyAction app_action(std::string name) { return {Kind::AppAction, std::move(name)}; }
    bool operator==(const HotkeyAction&) const = default;
};

struct HotkeyEntry {
    HotkeyAction action;
    bool global = false;  // may also fire while another program has the focus

    bool operator==(const HotkeyEntry&) const = default;
};

// Chord to action, at most one entry per chord; iteration order means nothing.
using HotkeyMap = std::unordered_map<Chord, HotkeyEntry, ChordHash>;

// The app actions that can have hotkeys, in the order their bindings are added,
// each with the page's label for it.
struct AppAction {
    std::string_view name;
    std::string_view label;
};
inline constexpr std::array<AppAction, 5> APP_ACTIONS{{{"play-pause", "Play / Pause"},
                                                       {"stop", "Stop current"},
                                                       {"next", "Next"},
                                                       {"back", "Back"},
                                                       {"stop-all", "Stop all"}}};

// The entry of APP_ACTIONS named `name`, or null.
const AppAction* find_app_action(std::string_view name);

// What a desktop that lists the program's shortcuts shows for each binding
// of a map: the sound's name, the app action's label, the overlay's.
using HotkeyDescriptions = std::unordered_map<Chord, std::string, ChordHash>;

// Installs a complete new map in the hotkey thread. The thread answers on
// `reply` (always without a message) once the map is in force.
struct HotkeyUpdate {
    HotkeyMap map;
    OneShotSender<Status> reply;
    HotkeyDescriptions descriptions;
};

// Kept in AppState for the life of the process. Copies share the flags and
// the channel; the hotkey thread ends once every copy of `updates` is gone.
struct HotkeyHandle {
    Sender<HotkeyUpdate> updates;
    // Key capture is on: chords are reported as `captured-hotkey` instead of
    // fired. Set and cleared by the command capture_hotkey.
    std::shared_ptr<std::atomic<bool>> capture;
    // A text field of the main window has the focus: nothing fires while one
    // of our own windows is focused. Set by hotkey_editing, cleared also by the
    // main window's window events.
    std::shared_ptr<std::atomic<bool>> editing;
};

// Parses one hotkey text and inserts it. A parse failure or a duplicate
// chord sets `first_error` when it is still empty. On a duplicate, a global
// newcomer takes over an entry that is not global; otherwise the first wins.
void add_hotkey(std::optional<std::string>& first_error, HotkeyMap& map, std::string_view text,
                HotkeyAction action, bool global);

// Builds the map of `library` and hands it to the hotkey thread, blocking until
// the thread has it in force (at most one loop turn, about 5 ms). The hotkey
// thread never takes the library lock, so this may be called with it held.
// With `validate`, a hotkey message installs nothing and is returned (the
// thread keeps its map); without, every valid binding is installed and the
// first message is still returned. A gone thread gives CLOSED_SEND_MESSAGE or
// CLOSED_REPLY_MESSAGE.
Status apply_hotkeys(const Sender<HotkeyUpdate>& updates, const Library& library, bool validate);

// Whether a library change touches anything apply_hotkeys reads (texts
// compared byte for byte, so "a" to "A" is a change).
bool hotkeys_changed(const Library& old_library, const Library& new_library);

}  // namespace plumora
