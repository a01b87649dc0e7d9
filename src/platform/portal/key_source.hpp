#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shortcut/hotkey_thread.hpp"

namespace plumora::portal {

inline constexpr std::string_view NO_PORTAL_NOTICE =
    "Global hotkeys work only while a Plumora window or another X11 program has the focus: "
    "this desktop offers no global shortcuts portal.";

// Told once, on the hotkey thread, that the desktop's portal cannot be used.
using Notice = std::function<void(std::string_view text)>;

// The keyboard of a Wayland session. The global bindings of the map in force
// are bound as the desktop's global shortcuts through the GlobalShortcuts
// portal of the session bus (in a session of its own connection, one
// shortcut per binding, the chord's text as its id), and the portal's
// Activated signal for that session fires them as chords. Every other key
// comes from `x11` (the X11 key source of the XWayland display, which sees
// keys while an X11 window has the focus and tells which one has it); its
// chords of bindings the portal holds are dropped there, so that a key
// reaching both fires once. Until the portal has bound them, and for good
// when it is missing, refuses or fails, all keys come from `x11` alone, and
// `notice` is told once with NO_PORTAL_NOTICE. `app_id` is the desktop
// entry's id, registered with the portal where it asks for one. Created and
// used on the hotkey thread only.
std::unique_ptr<KeySource> open_key_source(std::unique_ptr<KeySource> x11, std::string app_id,
                                           Notice notice);

}  // namespace plumora::portal
