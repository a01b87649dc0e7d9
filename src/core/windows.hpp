#pragma once

// How the program reacts to its two windows and the tray, and the commands
// that act on the windows. Everything here runs on the event-loop thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/commands.hpp"

namespace plumora {

inline constexpr std::string_view OVERLAY_UNAVAILABLE_MESSAGE = "Overlay is unavailable.";
inline constexpr std::string_view ONLY_MAIN_CAN_CLOSE_MESSAGE =
    "Only the main window can close the app.";

// Imports files dropped on the main window; must not wait for the import.
using DropImporter = std::function<void(std::vector<std::filesystem::path>)>;

// The shell's window-event handler for both windows. Returns true when the
// close request must be prevented (every close request is).
bool on_window_event(App& app, const std::string& label, const WindowEvent& event,
                     const DropImporter& import_dropped);

// The tray items "open", "overlay", "stop" and "quit".
void on_tray_menu_event(App& app, const std::string& id);

// Ends the program with code 0 once the commit under way (if any) is done:
// the tray's "Quit", close_main with quit, and SIGTERM, SIGINT and SIGHUP.
void quit_app(App& app);

CommandReply close_main_command(App& app, const std::string& window, bool quit);
// Shows, hides or (without `show`) toggles the overlay and places it.
CommandReply overlay_command(App& app, std::optional<bool> show);
CommandReply overlay_monitors_command(App& app);

}  // namespace plumora
