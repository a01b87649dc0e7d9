#pragma once

// What the hotkey map keeps to itself, its tests and its benchmark: the
// steps of apply_hotkeys and hotkeys_changed.

#include <optional>
#include <string>
#include <vector>

#include "shortcut/hotkey_map.hpp"

namespace plumora {

// Gathers the overlay key, the sounds' hotkeys (board order) and the app
// action bindings into one map.
HotkeyMap build_hotkey_map(const Library& library, std::optional<std::string>& first_error);

// The description of every binding of `map`, which was built from `library`.
HotkeyDescriptions describe_hotkeys(const HotkeyMap& map, const Library& library);

// Whether the sounds' hotkeys differ (the part of hotkeys_changed on sounds).
bool sound_hotkeys_equal(const std::vector<Sound>& old_sounds,
                         const std::vector<Sound>& new_sounds);

}  // namespace plumora
