/*
 * Handles window events, tray menu items, quitting and the overlay window. on_window_event answers
 * true only for a close request, which it handles itself: the main window asks its page to
 * confirm, and any other window hides. overlay_command toggles or sets the overlay, choosing a
 * monitor by saved name, then the one under the cursor, then the primary one, and places it with
 * overlay_position before showing and focusing it. Quitting waits on commit_mutex so a library
 * commit under way is never cut off.
 */
#include "core/windows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/json_text.hpp"
#include "base/result.hpp"
#include "core/windows_internal.hpp"
#include "library/records.hpp"

namespace plumora {

bool on_window_event(App& app, const std::string& label, const WindowEvent& event,
                     const DropImporter& import_dropped) {
    const bool is_main = label == "main";
    // Only losing the main window's focus clears the editing flag.
    if (const auto* focus = std::get_if<FocusChanged>(&event)) {
        // A text field cannot keep the focus once the window has lost it, so
        // focused hotkeys must work again when the user comes back.
        if (is_main && !focus->focused) app.state.hotkey_handle->editing().store(false);
        return false;
    }
    if (std::holds_alternative<CloseRequested>(event)) {
        if (is_main) {
            // Cleared here too, since the confirm page takes the focus from any text field.
            app.state.hotkey_handle->editing().store(false);
            (void)app.shell.emit_to("main", "confirm-close", "null");
        } else if (auto window = app.shell.window(label)) {
            (void)window->hide();
        }
        return true;
    }
    if (const auto* drop = std::get_if<FilesDropped>(&event)) {
        // Drops are imported only from the main window, and only when an importer is given.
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
        quit_app(app);
    }
}

void quit_app(App& app) {
    // A commit under way finishes first, and none starts after it: the
    // process ends with library.json and sounds/ agreeing.
    app.state.commit_mutex.lock();
    app.shell.exit(0);
    app.state.commit_mutex.unlock();  // a shell that returns from exit
}

CommandReply close_main_command(App& app, const std::string& window, bool quit) {
    // Only the main window may close or quit.
    if (window != "main") return CommandReply::message(std::string(ONLY_MAIN_CAN_CLOSE_MESSAGE));
    if (quit) {
        quit_app(app);
        return CommandReply::null();
    }
    auto main = app.shell.window("main");
    if (!main) return CommandReply::null();
    return CommandReply::from(main->hide());
}

PhysicalPosition overlay_position(const WorkArea& area, double scale_factor, PhysicalSize size,
                                  bool bottom) {
    // d is the horizontal slack, 0 when the overlay is wider than the area; avail is the same
    // vertically.
    const std::uint32_t d = size.width > area.width ? 0 : area.width - size.width;
    const std::uint32_t avail = size.height > area.height ? 0 : area.height - size.height;
    double margin_real = 24.0 * scale_factor;
    constexpr double kMaxU32 = std::numeric_limits<std::uint32_t>::max();
    if (!(margin_real > 0.0)) margin_real = 0.0;  // NaN counts as 0
    if (margin_real > kMaxU32) margin_real = kMaxU32;
    const auto margin = static_cast<std::uint32_t>(margin_real);
    // The margin never exceeds the vertical slack, so the overlay stays inside the area.
    const std::uint32_t m = std::min(avail, margin);
    const std::int64_t x = std::int64_t{area.x} + d / 2;
    // Summed in 64 bits so that a large offset cannot overflow before the cast back. Area 0,0
    // 1920x1080, scale 1.5, overlay 400x200: d=1520, avail=880, margin 36, giving x=760 and y=844
    // at the bottom or y=36 at the top.
    const std::int64_t y = std::int64_t{area.y} + (bottom ? avail - m : m);
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

CommandReply overlay_command(App& app, std::optional<bool> show) {
    auto overlay = app.shell.window("overlay");
    if (!overlay) return CommandReply::message(std::string(OVERLAY_UNAVAILABLE_MESSAGE));
    auto visible = overlay->is_visible();
    if (!visible) return CommandReply::message(visible.error());
    // No show value toggles the current visibility.
    const bool target = show.value_or(!visible.value());
    if (!target) return CommandReply::from(overlay->hide());

    Settings settings;
    {
        std::lock_guard lock(app.state.library_mutex);
        settings = app.state.current_library.settings;
    }
    auto monitors = app.shell.available_monitors();
    if (!monitors) return CommandReply::message(monitors.error());

    std::optional<Monitor> chosen;
    for (const Monitor& m : monitors.value()) {
        // Unnamed monitors never match the saved name.
        if (m.name && *m.name == settings.monitor) {
            chosen = m;
            break;
        }
    }
    // Asked every time, found or not, as the desktop may answer differently.
    std::optional<Monitor> under_cursor;
    // Failures here are ignored; under_cursor simply stays empty.
    if (auto cursor = app.shell.cursor_position()) {
        if (auto at = app.shell.monitor_from_point(cursor.value().x, cursor.value().y)) {
            under_cursor = at.value();
        }
    }
    auto primary = app.shell.primary_monitor();
    // A failure here stops the command even when a monitor was already chosen.
    if (!primary) return CommandReply::message(primary.error());
    if (!chosen) chosen = under_cursor;
    if (!chosen) chosen = primary.value();

    // With no monitor at all, the overlay is shown where it already is.
    if (chosen) {
        auto size = overlay->outer_size();
        if (!size) return CommandReply::message(size.error());
        auto position = overlay_position(chosen->work_area, chosen->scale_factor, size.value(),
                                         settings.bottom);
        if (Status error = overlay->set_outer_position(position); error.failed())
            return CommandReply::message(error.error());
    }
    if (Status error = overlay->show(); error.failed()) return CommandReply::message(error.error());
    if (Status error = overlay->set_focus(); error.failed())
        return CommandReply::message(error.error());
    return CommandReply::null();
}

CommandReply overlay_monitors_command(App& app) {
    if (!app.shell.window("overlay"))
        return CommandReply::message(std::string(OVERLAY_UNAVAILABLE_MESSAGE));
    auto monitors = app.shell.available_monitors();
    if (!monitors) return CommandReply::message(monitors.error());
    std::string out = "[";
    bool first = true;
    for (const Monitor& m : monitors.value()) {
        // Unnamed monitors are left out, as the setting stores a monitor by its name.
        if (!m.name) continue;
        if (!first) out += ',';
        first = false;
        append_json_string(out, *m.name);
    }
    out += ']';
    return CommandReply::json(std::move(out));
}

}  // namespace plumora
