/*
 * Turns a library's hotkey texts into a map from chord to action, and hands that map to the hotkey
 * thread. build_hotkey_map adds the overlay key first, then each sound's key, then the app actions
 * in APP_ACTIONS order, and keeps only the first problem found. describe_hotkeys gives each chord
 * a readable name for its action. apply_hotkeys builds the map and its descriptions, then waits
 * for the hotkey thread's reply through ask.
 */
#include "shortcut/hotkey_map.hpp"

#include "base/text.hpp"
#include "shortcut/hotkey_map_internal.hpp"

namespace plumora {

// A blank text adds nothing. Parse errors and duplicate chords fill first_error only while it is
// empty, so the error reported is the earliest in build order.
void add_hotkey(std::optional<std::string>& first_error, HotkeyMap& map, std::string_view text,
                HotkeyAction action, bool global) {
    ParsedHotkey parsed = parse_hotkey(text);
    if (parsed.kind == ParsedHotkey::Kind::NoBinding) return;
    if (parsed.kind == ParsedHotkey::Kind::Error) {
        if (!first_error) first_error = std::string(parsed.message);
        return;
    }
    auto it = map.find(parsed.chord);
    if (it == map.end()) {
        map.emplace(parsed.chord, HotkeyEntry{std::move(action), global});
        return;
    }
    if (!first_error)
        first_error = format_chord(parsed.chord) + " is assigned more than once in Plumora.";
    // On a duplicate, the first entry stays, unless the new one is global and the kept one is not.
    // For example, a non-global Ctrl+1 on sound A, followed by a global Ctrl+1 on sound B, leaves
    // B's action bound.
    if (global && !it->second.global) it->second = HotkeyEntry{std::move(action), true};
}

const AppAction* find_app_action(std::string_view name) {
    for (const AppAction& action : APP_ACTIONS)
        if (action.name == name) return &action;
    return nullptr;
}

HotkeyMap build_hotkey_map(const Library& library, std::optional<std::string>& first_error) {
    HotkeyMap map;
    add_hotkey(first_error, map, library.settings.key, HotkeyAction::toggle_overlay(),
               library.settings.enabled);
    for (const Sound& sound : library.sounds)
        add_hotkey(first_error, map, sound.hotkey, HotkeyAction::play_sound(sound.id),
                   sound.hotkey_enabled);
    if (!library.app_hotkeys.empty()) {
        // Walks APP_ACTIONS rather than the library's table, so the build order is fixed and names
        // not in APP_ACTIONS are ignored.
        for (const AppAction& app_action : APP_ACTIONS) {
            const std::string name(app_action.name);
            auto it = library.app_hotkeys.find(name);
            if (it == library.app_hotkeys.end()) continue;
            add_hotkey(first_error, map, it->second.key, HotkeyAction::app_action(name),
                       it->second.enabled);
        }
    }
    return map;
}

namespace {

constexpr std::string_view OVERLAY_DESCRIPTION = "Show or hide the overlay";

std::string describe(const HotkeyAction& action, const Library& library) {
    switch (action.kind) {
        case HotkeyAction::Kind::ToggleOverlay:
            return std::string(OVERLAY_DESCRIPTION);
        case HotkeyAction::Kind::PlaySound:
            // A sound or action that can no longer be found is described by its raw id or name.
            for (const Sound& sound : library.sounds)
                if (sound.id == action.value) return sound.name;
            return action.value;
        case HotkeyAction::Kind::AppAction:
            if (const AppAction* app_action = find_app_action(action.value))
                return std::string(app_action->label);
            return action.value;
    }
    return action.value;
}

}  // namespace

HotkeyDescriptions describe_hotkeys(const HotkeyMap& map, const Library& library) {
    HotkeyDescriptions out;
    for (const auto& [chord, entry] : map) out.emplace(chord, describe(entry.action, library));
    return out;
}

Status apply_hotkeys(const Sender<HotkeyUpdate>& updates, const Library& library, bool validate) {
    std::optional<std::string> first_error;
    HotkeyMap map = build_hotkey_map(library, first_error);
    // With validate set, any problem refuses the whole update and nothing is sent.
    if (validate && first_error) return Failure{*first_error};

    HotkeyDescriptions descriptions = describe_hotkeys(map, library);
    Status applied = ask(updates, [&](OneShotSender<Status> reply) {
        return HotkeyUpdate{std::move(map), std::move(reply), std::move(descriptions)};
    });
    // A failed reply from the hotkey thread is reported ahead of any local problem. Without
    // validate, the map is still applied with the bad entries left out.
    if (applied.failed()) return applied;
    if (first_error) return Failure{*first_error};
    return Status();
}

bool sound_hotkeys_equal(const std::vector<Sound>& old_sounds,
                         const std::vector<Sound>& new_sounds) {
    // Sounds with a blank hotkey are skipped on both sides. The rest must match in order by id,
    // exact text and enabled flag, so a change in spacing alone also counts as a change.
    auto has_hotkey = [](const Sound& s) { return !trim_white_space(s.hotkey).empty(); };
    auto a = old_sounds.begin(), a_end = old_sounds.end();
    auto b = new_sounds.begin(), b_end = new_sounds.end();
    for (;;) {
        while (a != a_end && !has_hotkey(*a)) ++a;
        while (b != b_end && !has_hotkey(*b)) ++b;
        if (a == a_end || b == b_end) return a == a_end && b == b_end;
        if (a->id != b->id || a->hotkey != b->hotkey || a->hotkey_enabled != b->hotkey_enabled)
            return false;
        ++a;
        ++b;
    }
}

bool hotkeys_changed(const Library& old_library, const Library& new_library) {
    // Compares the fields of both libraries that build_hotkey_map reads its bindings from.
    return old_library.settings.enabled != new_library.settings.enabled ||
           old_library.settings.key != new_library.settings.key ||
           old_library.app_hotkeys != new_library.app_hotkeys ||
           !sound_hotkeys_equal(old_library.sounds, new_library.sounds);
}

}  // namespace plumora
