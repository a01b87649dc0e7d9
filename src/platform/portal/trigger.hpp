#pragma once

#include <optional>
#include <string>

#include "shortcut/chord.hpp"

namespace plumora::portal {

// The chord as a desktop's shortcut trigger (the XDG shortcuts format: the
// modifiers CTRL, ALT, SHIFT and LOGO joined by "+", then the xkbcommon name
// of the key, so Ctrl+Shift+1 is "CTRL+SHIFT+1" and Backquote is "grave").
// None for a key the key table has no row of (most VK- codes).
std::optional<std::string> shortcut_trigger(const Chord& chord);

}  // namespace plumora::portal
