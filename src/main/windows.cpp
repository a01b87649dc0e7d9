/*
 * Sends window and tray-menu events on to app actions. Losing focus and closing the main window
 * reset the hotkey editing flag. A close request becomes either a confirmation event or a hide,
 * drops go to the importer, and the tray items open the main window, toggle the overlay, stop
 * playback or quit.
 */
#include "main/windows.hpp"


namespace plumora {

bool on_window_event(App& app, const std::string& label, const WindowEvent& event,
                     const DropImporter& import_dropped) {
    const bool is_main = label == "main";
    if (const auto* focus = std::get_if<FocusChanged>(&event)) {
        // A text field cannot keep the focus once the window has lost it, so
        // focused hotkeys must work again when the user comes back.
        if (is_main && !focus->focused) app.state.hotkey_handle->editing().store(false);
        return false;
    }
    // The close is prevented in every case: the main window's page is asked to confirm, and any
    // other window is hidden.
    if (std::holds_alternative<CloseRequested>(event)) {
        if (is_main) {
            app.state.hotkey_handle->editing().store(false);
            (void)app.shell.emit_to("main", "confirm-close", "null");
        } else if (auto window = app.shell.window(label)) {
            (void)window->hide();
        }
        return true;
    }
    if (const auto* drop = std::get_if<FilesDropped>(&event)) {
        // Drops on other windows, or when there is no importer, are ignored.
        if (is_main && import_dropped) import_dropped(drop->paths);
    }
    return false;
}

void on_tray_menu_event(App& app, const std::string& id) {
    if (id == "open") {
        if (auto main = app.shell.window("main")) {
            (void)main->show();
            (void)main->unminimize();
            (void)main->set_focus();
        }
    } else if (id == "overlay") {
        (void)overlay_command(app, std::nullopt);
    } else if (id == "stop") {
        (void)transport_command(app.state, "stop-all", std::nullopt, std::nullopt, std::nullopt);
    } else if (id == "quit") {
        app.shell.exit(0);
    }
}

}  // namespace plumora
