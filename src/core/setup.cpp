/*
 * Finds the per-user data directory and builds the Core: it makes sounds/, reads and parses
 * library.json, settles interrupted imports against it, starts the hotkey, routing and engine
 * threads through the given services, and only then fills AppState. A failure up to the library
 * read returns before any thread starts. It also builds the hotkey service, whose sound hotkeys
 * play on the runtime's workers and report failures as an event.
 */
#include "core/setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.hpp"
#include "base/identity.hpp"
#include "base/json_text.hpp"
#include "base/os_error.hpp"
#include "base/result.hpp"
#include "core/commands.hpp"
#include "core/hotkey_link.hpp"
#include "library/json_read.hpp"
#include "library/records.hpp"
#include "media/partial_import.hpp"
#include "shortcut/hotkey_map.hpp"

namespace plumora {

namespace {

// The whole file; nothing for a file that does not exist. A FIFO or a
// device is refused at once: opened without waiting, never read.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
    using R = Result<std::optional<std::string>>;
    Result<std::optional<RegularFile>> file = open_regular_file_if_present(path);
    if (!file) return R::failure(file.error());
    // No file gives an empty optional, which is not the same as a file with no bytes.
    if (!*file) return std::optional<std::string>();
    std::string bytes;
    char buf[65536];
    for (;;) {
        // Reads until end of file; an interrupted read is retried, any other error ends with the
        // system's message.
        const ssize_t n = ::read((*file)->fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return R::failure(os_error_message(errno));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace

Result<std::filesystem::path> default_data_dir() {
    std::filesystem::path base;
    // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls back to
    // HOME/.local/share.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return Result<std::filesystem::path>::failure(
            "The data directory could not be found: HOME is not set.");
    }
    return base / std::string(APP_ID);
}

Result<std::unique_ptr<Core>> setup_core(Shell& shell, const std::filesystem::path& data_dir,
                                         const CoreServices& services,
                                         std::filesystem::path* unreadable_library) {
    using Out = Result<std::unique_ptr<Core>>;

    std::error_code ec;
    // Also creates data_dir itself; directories that already exist are not an error.
    std::filesystem::create_directories(data_dir / "sounds", ec);
    if (ec) return Out::failure(os_error_message(ec.value()));

    Library library;
    const std::filesystem::path library_path = data_dir / "library.json";
    // Used only for library.json failures, so a failed directory creation leaves the out-path
    // alone.
    auto unreadable = [&](const std::string& text) {
        if (unreadable_library) *unreadable_library = library_path;
        return Out::failure(text);
    };
    auto bytes = read_whole_file(library_path);
    if (!bytes.ok()) return unreadable(bytes.error());
    if (!bytes.value()) {
        // Nothing is written now.
        library = Library{};  // first start: written by the first change
    } else {
        // A damaged file stops start-up; it is never replaced by defaults.
        auto parsed = read_library(*bytes.value());
        if (!parsed.ok()) return unreadable(parsed.error());
        library = std::move(parsed).value();
    }
    // After reading the library: an import killed between its two renames
    // is finished, since library.json already names its sound.
    settle_partial_imports(data_dir / "sounds", [&library](std::string_view id) {
        // The predicate answers whether an id is one the library names.
        for (const Sound& sound : library.sounds)
            if (sound.id == id) return true;
        return false;
    });

    auto core = std::make_unique<Core>(shell);
    App& app = core->app;

    auto hotkeys = services.start_hotkeys(app);
    // A hotkey failure is kept as startup_error and does not stop set-up.
    core->startup_error = hotkeys->apply_hotkeys(library, false);
    RoutingStart routing = services.start_routing(app, library.routing);
    // The engine gets the routing start, with the route list its mixer pushes frames into.
    auto engine = services.start_engine(app, routing);
    // Queued before the device opens, so the first sound already has them.
    engine->set_transport_fade(library.transport_fade.play, library.transport_fade.pause);

    // The state is filled only after the threads have started, which is why the services may use
    // `app` only once set-up is done.
    AppState& state = core->state;
    state.engine_commands = std::move(engine);
    state.hotkey_handle = std::move(hotkeys);
    state.routing_requests = std::move(routing.link);
    state.data_dir = data_dir;
    state.open_decoder = services.open_decoder;
    state.current_library = std::move(library);
    // Both counters start at 0; each ticket is a pre-increment, so the first is 1.
    state.playlist_generation = 0;
    state.play_generation = 0;
    return core;
}

std::function<std::shared_ptr<HotkeyLink>(App&)> hotkey_thread_service(
    KeySourceFactory make_key_source, std::function<void(App&)> toggle_overlay) {
    return [make_key_source = std::move(make_key_source),
            toggle_overlay = std::move(toggle_overlay)](App& app) -> std::shared_ptr<HotkeyLink> {
        // A raw pointer: the App is a member of the Core, which lives as long as the program.
        App* a = &app;
        HotkeyActions actions;
        actions.play_sound = [a](const std::string& id) {
            // No page waits for a hotkey's play: its failure is the error line's.
            auto report = [a](const std::string& message) {
                (void)a->shell.emit_all("audio-error", json_quote(message));
            };
            // report serves both as the task's own reporter and as the failed callback, so a play
            // that throws also ends as audio-error; nullopt makes the play exclusive.
            a->runtime.spawn(
                [a, id, report] {
                    if (Status message = play_sound(*a, id, std::nullopt); message.failed())
                        report(message.error());
                },
                report);
        };
        actions.toggle_overlay = [a, toggle_overlay] {
            // Posted to the event-loop thread; with no toggle_overlay the key does nothing.
            if (toggle_overlay) a->shell.post([a, toggle_overlay] { toggle_overlay(*a); });
        };
        actions.emit = [a](std::string_view event, std::string payload) {
            (void)a->shell.emit_all(event, payload);
        };
        return make_hotkey_link(spawn_hotkey_thread(std::move(actions), make_key_source));
    };
}

}  // namespace plumora
