// The program: GTK's loop with the two windows, the core set up on the Pulse
// device layer and the X11 keyboard, and the tray.

#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "audio_device/device_layer.hpp"
#include "audio_events/event_emitter.hpp"
#include "base/identity.hpp"
#include "base/result.hpp"
#include "command/dispatch.hpp"
#include "core/app_state.hpp"
#include "core/device_services.hpp"
#include "core/import_commands.hpp"
#include "core/setup.hpp"
#include "core/shell.hpp"
#include "core/windows.hpp"
#include "platform/ffmpeg/ffmpeg_decoder.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/pulse/pulse_devices.hpp"
#include "platform/x11/key_source.hpp"

namespace {

using namespace plumora;

[[noreturn]] void fail_setup(const std::string& text) {
    std::cerr << text << std::endl;
    std::fflush(nullptr);
    std::_Exit(1);
}

// The page's own background in each theme, so that the main window opens in
// the colour its page will paint.
constexpr std::string_view LIGHT_BACKGROUND = "#f3f2f6";
constexpr std::string_view DARK_BACKGROUND = "#231d2d";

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
    overlay.always_on_top = true;
    overlay.skip_taskbar = true;
    return {main, overlay};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string app_id(APP_ID);
    g_set_prgname(app_id.c_str());
    g_set_application_name(std::string(PRODUCT_NAME).c_str());
    gdk_set_program_class(app_id.c_str());
    if (!gtk_init_check(&argc, &argv))
        fail_setup("could not run Plumora SoundBoard: cannot open the display");

    static gtk::GtkShell shell;
#ifdef PLUMORA_AUTOMATION
    // Test builds: WebKitWebDriver starts the program with this argument.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") shell.allow_automation();
    }
#endif

    auto data_dir = default_data_dir();
    if (!data_dir) fail_setup(data_dir.error());

    AudioContext audio{shell_event_emitter(shell), make_pulse_host()};
    CoreServices services = device_services(
        audio, [] { return x11::open_key_source(); }, open_ffmpeg_decoder);
    auto made = setup_core(shell, data_dir.value(), services);
    if (!made) fail_setup(made.error());
    static std::unique_ptr<Core> core = std::move(made).value();
    App& app = core->app;

    // The device list has a host of its own, apart from the routing thread's.
    static AudioHostPtr device_host = make_pulse_host();
    static CommandContext commands{app, core->startup_error,
                                   CommandServices{audio_devices_service(*device_host)}};
    shell.set_command_handler(
        [](CommandRequest request) { return dispatch_command(commands, std::move(request)); });
    shell.set_window_event_handler([&app](const std::string& label, const WindowEvent& event) {
        return on_window_event(app, label, event, [&app](std::vector<std::filesystem::path> paths) {
            start_dropped_files_import(app, std::move(paths));
        });
    });

    // Without the icon the windows and the tray simply have none.
    Status icon_error = shell.set_default_icon();

    if (Status error =
            shell.build_tray([&app](const std::string& id) { on_tray_menu_event(app, id); });
        error.failed()) {
        fail_setup(error.error());
    }

    bool dark = false;
    {
        std::lock_guard lock(app.state.library_mutex);
        dark = app.state.current_library.dark;
    }
    for (const auto& config : window_configs(dark)) {
        if (Status error = shell.build_window(config); error.failed()) fail_setup(error.error());
        if (config.label != "main") continue;
        if (Status error =
                icon_error.failed() ? icon_error : shell.set_taskbar_identity(config.label);
            error.failed()) {
            std::cerr << "Could not set the taskbar icon: " << error.error() << std::endl;
        }
        if (Status error = shell.window(config.label)->show(); error.failed())
            fail_setup(error.error());
    }

    shell.run();
    return 0;
}
