/*
 * Carries out the window commands: closing or hiding the main window, toggling and placing the
 * overlay, and listing monitor names. overlay_command reads the settings under the library lock,
 * picks a monitor and places the window with overlay_position before showing and focusing it. Any
 * shell failure ends a command, with its message as the reply.
 */
#include "main/window_commands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "main/text.hpp"

namespace plumora {

CommandReply close_main_command(App& app, std::string_view calling_window, bool quit) {
    // The check comes before quit, so no other window can either hide or quit the app.
    if (calling_window != "main") return CommandReply::message("Only the main window can close the app.");
    if (quit) {
        app.shell.exit(0);
        return CommandReply::null();
    }
    // A missing main window is not an error, and the reply is still null.
    if (auto main = app.shell.window("main"))
        if (auto error = main->hide()) return CommandReply::message(*error);
    return CommandReply::null();
}

PhysicalPosition overlay_position(const Monitor& monitor, PhysicalSize outer, bool bottom) {
    const WorkArea& a = monitor.work_area;
    // The subtraction is unsigned and would wrap, so a window wider or taller than the work area
    // gets no spare room: d or avail is 0.
    const std::uint32_t d = outer.width > a.width ? 0 : a.width - outer.width;
    const std::uint32_t avail = outer.height > a.height ? 0 : a.height - outer.height;
    const double scaled = 24.0 * monitor.scale_factor;
    // This turns 24 logical pixels into physical pixels, so a scale of 1.5 gives 36. NaN is taken
    // as 0 and the value is clamped to the uint32 range before the cast.
    const double limited = std::clamp(std::isnan(scaled) ? 0.0 : scaled, 0.0,
                                      static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    const auto margin = static_cast<std::uint32_t>(limited);
    // The margin is limited to the free height. With avail 20 and a margin of 36, m is 20, so the
    // top placement sits at 20 and the bottom one at 0.
    const std::uint32_t m = std::min(avail, margin);
    const std::int64_t x = static_cast<std::int64_t>(a.x) + d / 2;
    const std::int64_t y = static_cast<std::int64_t>(a.y) + (bottom ? avail - m : m);
    auto to_i32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    };
    return {to_i32(x), to_i32(y)};
}

CommandReply overlay_command(App& app, std::optional<bool> show) {
    auto overlay = app.shell.window("overlay");
    if (!overlay) return CommandReply::message("Overlay is unavailable.");
    auto visible = overlay->is_visible();
    if (!visible.ok()) return CommandReply::message(visible.error());
    const bool target = show.value_or(!visible.value());
    if (!target) return CommandReply::from(overlay->hide());

    Settings settings;
    {
        std::lock_guard lock(app.state.library_mutex);
        // The settings are copied so that the lock is not held across the shell calls below.
        settings = app.state.current_library.settings;
    }
    auto monitors = app.shell.available_monitors();
    if (!monitors.ok()) return CommandReply::message(monitors.error());
    std::optional<Monitor> named;
    for (const auto& m : monitors.value())
        if (m.name && *m.name == settings.monitor) {
            named = m;
            break;
        }
    std::optional<Monitor> under_cursor;
    if (auto cursor = app.shell.cursor_position(); cursor.ok())
        if (auto at = app.shell.monitor_from_point(cursor.value().x, cursor.value().y); at.ok())
            under_cursor = at.value();
    auto primary = app.shell.primary_monitor();
    if (!primary.ok()) return CommandReply::message(primary.error());

    // The monitor named in the settings comes first, then the one under the cursor, then the
    // primary one. If there is none, the overlay is shown wherever it already is.
    const std::optional<Monitor>& chosen = named ? named : under_cursor ? under_cursor : primary.value();
    if (chosen) {
        auto size = overlay->outer_size();
        if (!size.ok()) return CommandReply::message(size.error());
        if (auto error = overlay->set_outer_position(overlay_position(*chosen, size.value(), settings.bottom)))
            return CommandReply::message(*error);
    }
    if (auto error = overlay->show()) return CommandReply::message(*error);
    return CommandReply::from(overlay->set_focus());
}

CommandReply overlay_monitors_command(App& app) {
    if (!app.shell.window("overlay")) return CommandReply::message("Overlay is unavailable.");
    auto monitors = app.shell.available_monitors();
    if (!monitors.ok()) return CommandReply::message(monitors.error());
    std::vector<std::string> names;
    for (const auto& m : monitors.value())
        if (m.name) names.push_back(*m.name);
    return CommandReply::json(json_string_array(names));
}

}  // namespace plumora
