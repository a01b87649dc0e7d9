#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "shortcut/hotkey_thread.hpp"

namespace plumora::x11 {

// The desktop's keyboard through XInput 2: raw key presses and releases on the
// root window (seen whatever window has the focus, never taken from it), the
// keymap for polling, and the focused window's process from
// _NET_ACTIVE_WINDOW and _NET_WM_PID. Opens its own connection to
// `display_name` (null: $DISPLAY) and must be used by one thread only. Null
// when there is no X display or it lacks XInput 2.
std::unique_ptr<KeySource> open_key_source(const char* display_name = nullptr);

}  // namespace plumora::x11
