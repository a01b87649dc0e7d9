// The program: GTK's loop with the two windows, the core set up on the Pulse
// device layer and the X11 keyboard, and the tray.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "audio_device/device_layer.hpp"
#include "base/identity.hpp"
#include "base/json_text.hpp"
#include "base/result.hpp"
#include "bridge/dispatch.hpp"
#include "core/app_state.hpp"
#include "core/device_services.hpp"
#include "core/import_commands.hpp"
#include "core/setup.hpp"
#include "core/shell.hpp"
#include "core/windows.hpp"
#include "engine/event_emitter.hpp"
#include "platform/ffmpeg/ffmpeg_decoder.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/startup_failure.hpp"
#include "platform/portal/key_source.hpp"
#include "platform/pulse/pulse_cable.hpp"
#include "platform/pulse/pulse_devices.hpp"
#include "platform/x11/key_source.hpp"

namespace {

using namespace plumora;

[[noreturn]] void fail_setup(const std::string& text) {
    std::cerr << text << std::endl;
    std::fflush(nullptr);
    std::_Exit(1);
}

// The same, told on screen too when there is a display to tell it on: on
// standard error first, so that a terminal or the session's log holds it
// while the dialog waits for the user.
[[noreturn]] void fail_setup_on_screen(const std::string& text,
                                       const std::filesystem::path& unreadable_library = {}) {
    std::cerr << text << std::endl;
    std::string details = text;
    if (!unreadable_library.empty()) {
        details = "The library file " + unreadable_library.string() + " could not be read:\n\n" +
                  text +
                  "\n\nThe file was left untouched. Mend it or move it away, then start "
                  "the program again.";
    }
    gtk::show_startup_failure(std::string(PRODUCT_NAME) + " could not start", details);
    std::fflush(nullptr);
    std::_Exit(1);
}

// The page's own background in each theme, so that the main window opens in
// the colour its page will paint.
constexpr std::string_view LIGHT_BACKGROUND = "#f3f2f6";
constexpr std::string_view DARK_BACKGROUND = "#231d2d";
// The corner radius of the overlay's panel (.overlay-panel in the page).
constexpr int OVERLAY_RADIUS = 14;

// The program's two windows, "main" and "overlay", in that order, for the
// saved theme.
std::vector<gtk::WindowConfig> window_configs(bool dark) {
    gtk::WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = std::string(PRODUCT_NAME);
    main.width = 1280;
    main.height = 800;
    main.min_size = std::pair{730, 520};
    main.background = std::string(dark ? DARK_BACKGROUND : LIGHT_BACKGROUND);
    main.dark = dark;
    gtk::WindowConfig overlay;
    overlay.label = "overlay";
    overlay.page = "index.html?overlay";
    overlay.title = "Plumora Overlay";
    overlay.width = 420;
    overlay.height = 292;
    overlay.resizable = false;
    overlay.decorated = false;
    overlay.transparent = true;
    overlay.corner_radius = OVERLAY_RADIUS;
    overlay.always_on_top = true;
    overlay.skip_taskbar = true;
    return {main, overlay};
}

// A Wayland session: the desktop's compositor speaks Wayland, and X11
// programs run through its XWayland server.
bool wayland_session() {
    const char* display = g_getenv("WAYLAND_DISPLAY");
    const char* type = g_getenv("XDG_SESSION_TYPE");
    return (display && *display) || (type && std::string_view(type) == "wayland");
}

// The hotkey thread's one notice reaches the main page's error line once:
// inside the start-up message while the page has not asked for that yet,
// else as `audio-error`. Used on the event-loop thread only.
struct LateNotice {
    bool page_asked = false;
    std::vector<std::string> held;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string app_id(APP_ID);
    g_set_prgname(app_id.c_str());
    g_set_application_name(std::string(PRODUCT_NAME).c_str());
    gdk_set_program_class(app_id.c_str());
    // Wayland windows can neither be placed on a monitor nor kept above the
    // others, which the overlay needs, so the windows go through XWayland;
    // a backend the user chose still wins. WebKit's web processes take their
    // display from the environment, so they are sent to the same one.
    const bool wayland = wayland_session();
    if (wayland && !g_getenv("GDK_BACKEND")) {
        gdk_set_allowed_backends("x11");
        g_unsetenv("WAYLAND_DISPLAY");
    }
    if (!gtk_init_check(&argc, &argv))
        fail_setup("could not run " + std::string(PRODUCT_NAME) + ": cannot open the display");

    static gtk::GtkShell shell;
#ifdef PLUMORA_AUTOMATION
    // Test builds: WebKitWebDriver starts the program with this argument.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") shell.allow_automation();
    }
#endif

    auto data_dir = default_data_dir();
    if (!data_dir) fail_setup_on_screen(data_dir.error());

    // A second start on the same folder runs no second core: the first copy
    // shows its window and this one ends.
    auto claimed = gtk::claim_data_dir(data_dir.value());
    if (!claimed) fail_setup_on_screen(claimed.error());
    if (!claimed.value()) {
        Status asked = gtk::ask_running_copy_to_show(data_dir.value());
        if (asked.ok()) return 0;
        fail_setup_on_screen(std::string(PRODUCT_NAME) + " is already running on " +
                             data_dir.value().string() + ", but it did not answer. " +
                             asked.error());
    }

    // The voice-chat cable is there before the routing thread opens a saved
    // route to it. Removing it is a step of every quit (the tray's, the close
    // dialog's and the signals' alike all end in the shell's exit): the
    // routing thread's host holds the keeper too, and no destructor runs.
    static std::shared_ptr<VirtualCable> cable;
    if (virtual_cable_wanted()) cable = start_virtual_cable();
    shell.set_at_exit([] {
        if (cable) cable->remove();
    });

    static LateNotice notice;
    KeySourceFactory keys = [] { return x11::open_key_source(); };
    // Under Wayland the X11 keys stop at the XWayland windows; the desktop's
    // global shortcuts reach us wherever the focus is.
    if (wayland) {
        keys = [app_id] {
            return portal::open_key_source(
                x11::open_key_source(), app_id, [](std::string_view text) {
                    shell.post([text = std::string(text)] {
                        if (notice.page_asked)
                            (void)shell.emit_all("audio-error", json_quote(text));
                        else
                            notice.held.push_back(text);
                    });
                });
        };
    }
    AudioContext audio{shell_event_emitter(shell), host_after_cable(make_pulse_host(), cable)};
    CoreServices services = device_services(audio, std::move(keys), open_ffmpeg_decoder);
    std::filesystem::path unreadable_library;
    auto made = setup_core(shell, data_dir.value(), services, &unreadable_library);
    if (!made) fail_setup_on_screen(made.error(), unreadable_library);
    static std::unique_ptr<Core> core = std::move(made).value();
    App& app = core->app;

    // The device list has a host of its own, apart from the routing thread's.
    static AudioHostPtr device_host = make_pulse_host();
    static CommandContext commands{app, core->startup_error,
                                   CommandServices{audio_devices_service(*device_host)}};
    shell.set_command_handler([](CommandRequest request) {
        if (request.name == "startup_error" && !notice.page_asked) {
            notice.page_asked = true;
            for (const std::string& text : notice.held)
                commands.startup_error =
                    commands.startup_error.ok()
                        ? Status::failure(text)
                        : Status::failure(commands.startup_error.error() + " " + text);
            notice.held.clear();
        }
        return dispatch_command(commands, std::move(request));
    });
    shell.set_window_event_handler([&app](const std::string& label, const WindowEvent& event) {
        return on_window_event(app, label, event, [&app](std::vector<std::filesystem::path> paths) {
            start_dropped_files_import(app, std::move(paths));
        });
    });

    // Logout sends SIGTERM (or SIGHUP), a terminal SIGINT: each ends the
    // program as the tray's "Quit" does, on the loop, after any commit.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                quit_app(*static_cast<App*>(data));
                return G_SOURCE_REMOVE;
            },
            &app);
    }

    // Without the icon the windows and the tray simply have none.
    Status icon_error = shell.set_default_icon();

    if (Status error =
            shell.build_tray([&app](const std::string& id) { on_tray_menu_event(app, id); });
        error.failed()) {
        fail_setup_on_screen(error.error());
    }

    bool dark = false;
    {
        std::lock_guard lock(app.state.library_mutex);
        dark = app.state.current_library.dark;
    }
    for (const auto& config : window_configs(dark)) {
        if (Status error = shell.build_window(config); error.failed())
            fail_setup_on_screen(error.error());
        if (config.label != "main") continue;
        if (Status error =
                icon_error.failed() ? icon_error : shell.set_taskbar_identity(config.label);
            error.failed()) {
            std::cerr << "Could not set the taskbar icon: " << error.error() << std::endl;
        }
        if (Status error = shell.window(config.label)->show(); error.failed())
            fail_setup_on_screen(error.error());
    }

    // Later starts on this folder show the main window, as "Open Plumora" does.
    if (Status error = gtk::listen_for_later_starts(
            data_dir.value(),
            [&app] { app.shell.post([&app] { on_tray_menu_event(app, "open"); }); });
        error.failed()) {
        std::cerr << "Later starts cannot reach this copy: " << error.error() << std::endl;
    }

    shell.run();
    return 0;
}
