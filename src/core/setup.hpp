#pragma once

// Set-up's steps that need no window: the data directory, the library, the
// hotkey, routing and engine threads, the saved fades and the shared state.
// The program and the test driver share them; the program adds the tray and
// the windows around them.

#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "core/app_state.hpp"
#include "library/records.hpp"
#include "media/decoder.hpp"
#include "shortcut/hotkey_thread.hpp"

namespace plumora {

// What the routing thread gives at its start: its link, and the shared route
// list that the engine's mixer pushes frames into (opaque to the core).
struct RoutingStart {
    std::shared_ptr<RoutingLink> link;
    std::shared_ptr<void> route_sinks;
};

// How the three threads are started; the program and the driver wire them to
// their device layer and keyboard. Each may use `app` only once set-up is
// done (its state is filled last).
struct CoreServices {
    std::function<std::shared_ptr<HotkeyLink>(App& app)> start_hotkeys;
    std::function<RoutingStart(App& app, const Config& saved)> start_routing;
    std::function<std::shared_ptr<AudioEngineLink>(App& app, const RoutingStart& routing)>
        start_engine;
    // The importer's decoder for the formats other than WAV.
    OpenDecoder open_decoder;
};

// Everything set-up made; it lives as long as the program.
struct Core {
    explicit Core(Shell& shell) : app{shell, runtime, state} {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    AppState state;
    AsyncRuntime runtime;  // stopped before the state it works on goes
    App app;
    StartupError startup_error;
};

// The per-user data directory: $XDG_DATA_HOME (or ~/.local/share) joined
// with the application id (base/identity.hpp).
Result<std::filesystem::path> default_data_dir();

// Runs the steps in order; a failure carries the text of the step that failed.
// When it was reading library.json that failed, `unreadable_library` (when
// given) gets the file's path: the file is left as it was.
Result<std::unique_ptr<Core>> setup_core(Shell& shell, const std::filesystem::path& data_dir,
                                         const CoreServices& services,
                                         std::filesystem::path* unreadable_library = nullptr);

// The hotkeys' side of the services: the hotkey thread, whose sound hotkeys
// play through play_sound on the runtime (a failure becomes `audio-error`),
// whose overlay key runs `toggle_overlay` on the event-loop thread (the
// overlay command without a show value), and whose events go to every window.
std::function<std::shared_ptr<HotkeyLink>(App&)> hotkey_thread_service(
    KeySourceFactory make_key_source, std::function<void(App&)> toggle_overlay);

}  // namespace plumora
