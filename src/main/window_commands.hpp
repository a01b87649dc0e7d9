#pragma once

// The commands that act on the two windows: quitting or hiding the main
// window, and showing, hiding and placing the overlay.

#include <optional>
#include <string_view>

#include "main/commands.hpp"

namespace plumora {

// Quit (exit code 0) or hide "main"; only the main window may ask.
CommandReply close_main_command(App& app, std::string_view calling_window, bool quit);

// Shows (and places) or hides the overlay; no `show` toggles it. Also the
// tray's and the overlay hotkey's toggle, which ignore the message.
CommandReply overlay_command(App& app, std::optional<bool> show);

// The names of the monitors that have one, in the platform's order.
CommandReply overlay_monitors_command(App& app);

// Where the overlay goes on `monitor`: centred horizontally in its work area,
// 24 logical pixels below its top (or above its bottom), closer to the edge
// when the area is too short.
PhysicalPosition overlay_position(const Monitor& monitor, PhysicalSize outer, bool bottom);

}  // namespace plumora
