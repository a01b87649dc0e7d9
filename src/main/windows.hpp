#pragma once

// How the program reacts to events of its two windows and to the tray menu.
// Everything here runs on the event-loop thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/app_state.hpp"
#include "main/commands.hpp"
#include "main/window_commands.hpp"

namespace plumora {

// Imports files dropped on the main window; must not wait for the import.
using DropImporter = std::function<void(std::vector<std::filesystem::path>)>;

// The shell's window-event handler for both windows. Returns true when the
// close request must be prevented (every close request is).
bool on_window_event(App& app, const std::string& label, const WindowEvent& event,
                     const DropImporter& import_dropped);

// The tray items "open", "overlay", "stop" and "quit".
void on_tray_menu_event(App& app, const std::string& id);

}  // namespace plumora
