// plumora-driver: the real core over the recording shell and a device layer
// (virtual, or PulseAudio with --pulse), driven one JSON object per line on
// standard input, answering one JSON object per line on standard output.

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_device/device_layer.hpp"
#include "base/json_text.hpp"
#include "bridge/bridge_request.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/request_read.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "core/device_services.hpp"
#include "core/import_commands.hpp"
#include "core/import_commands_internal.hpp"
#include "core/setup.hpp"
#include "core/shell.hpp"
#include "core/windows.hpp"
#include "engine/event_emitter.hpp"
#include "library/json_value.hpp"
#include "media/decoder.hpp"
#include "support/fake_shell.hpp"
#include "support/virtual_audio/virtual_devices.hpp"
#ifdef PLUMORA_DRIVER_PLATFORM
#include "platform/ffmpeg/ffmpeg_decoder.hpp"
#include "platform/pulse/pulse_devices.hpp"
#endif

namespace plumora {
namespace {

// The program's decoder; the build without the platform layers has none.
OpenDecoder audio_decoder() {
#ifdef PLUMORA_DRIVER_PLATFORM
    return open_ffmpeg_decoder;
#else
    return {};
#endif
}

// Several threads print; each line goes out whole and at once.
std::mutex g_out_mutex;
void print_line(const std::string& line) {
    std::lock_guard lock(g_out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The event-loop thread: runs posted tasks one at a time, in order.
class EventLoop {
  public:
    EventLoop() : thread_([this] { run(); }) {}

    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        changed_.notify_all();
    }

    // Waits until every task posted so far (and what they posted) has run.
    void drain() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return tasks_.empty() && !running_; });
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
                running_ = true;
            }
            task();
            {
                std::lock_guard lock(mutex_);
                running_ = false;
                changed_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    std::thread thread_;  // started last; never joined: the process ends with _exit
};

struct Options {
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> devices;
    std::optional<std::filesystem::path> record;
    bool pulse = false;
};

[[noreturn]] void fail_setup(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    ::_exit(1);
}

Options parse_options(int argc, char** argv) {
    Options o;
    bool have_data_dir = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) fail_setup("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--data-dir") {
            o.data_dir = next();
            have_data_dir = true;
        } else if (arg == "--devices") {
            o.devices = next();
        } else if (arg == "--record") {
            o.record = next();
        } else if (arg == "--pulse") {
            o.pulse = true;
        } else {
            fail_setup(
                "usage: plumora-driver --data-dir DIR [--devices FILE] [--record DIR] [--pulse]");
        }
    }
    if (!have_data_dir) {
        auto dir = default_data_dir();
        if (!dir.ok()) fail_setup(dir.error());
        o.data_dir = dir.value();
    }
    return o;
}

std::string quote_value(const JsonValue& v) {
    std::string out;
    append_json_value(out, v);
    return out;
}

// JSON text on one line: a value written over several lines is written again
// compactly.
std::string one_line(const std::string& json) {
    if (json.empty()) return "null";
    if (json.find_first_of("\r\n") == std::string::npos) return json;
    auto parsed = parse_json_value(json);
    return parsed.ok() ? quote_value(parsed.value()) : json_quote(json);
}

std::vector<std::filesystem::path> paths_of(const JsonValue& v, bool& ok) {
    std::vector<std::filesystem::path> out;
    ok = false;
    const auto* array = v.if_array();
    if (!array) return out;
    for (const auto& e : *array) {
        const auto* s = e.if_string();
        if (!s) return {};
        out.emplace_back(*s);
    }
    ok = true;
    return out;
}

class Driver {
  public:
    Driver(Options options) : options_(std::move(options)) {}

    void start() {
        AudioHostPtr host;
        if (options_.pulse) {
#ifdef PLUMORA_DRIVER_PLATFORM
            host = make_pulse_host();
#else
            fail_setup("--pulse is not available in this build");
#endif
        } else {
            VirtualHostSpec spec = default_virtual_host_spec();
            if (options_.devices) {
                auto read = read_virtual_host_spec(*options_.devices);
                if (!read.ok()) fail_setup(read.error());
                spec = std::move(read).value();
            }
            auto made = VirtualAudioHost::create(std::move(spec));
            if (!made.ok()) fail_setup(made.error());
            virtual_host_ = made.value();
            host = virtual_host_;
        }
        host_ = host;

        shell_.on_emit = [this](const EmittedEvent& e) {
            print_line("{\"event\":" + json_quote(e.name) + ",\"to\":" + json_quote(e.to) +
                       ",\"payload\":" + one_line(e.payload) + "}");
            shell_.clear_events();  // printed is enough; a long session must not pile them up
        };
        shell_.on_post = [this](std::function<void()> task) { loop_.post(std::move(task)); };
        shell_.on_exit = [this](int code) { finish(code, true); };

        AudioContext context{shell_event_emitter(shell_), host};
        auto core = setup_core(shell_, options_.data_dir,
                               device_services(
                                   context, [] { return nullptr; }, audio_decoder()));
        if (!core.ok()) fail_setup(core.error());
        core_ = std::move(core).value();

        context_ =
            std::make_unique<CommandContext>(CommandContext{core_->app, core_->startup_error, {}});
        context_->services.audio_devices = audio_devices_service(*host_);
    }

    // SIGTERM, SIGINT and SIGHUP (blocked in every thread) end the driver as
    // the program's signal handlers do: the tray's "Quit", on the loop.
    void watch_signals(sigset_t signals) {
        std::thread([this, signals] {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) return;
            loop_.post([this] { quit_app(core_->app); });
        }).detach();
    }

    // One line of input.
    void handle(const std::string& line) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        auto parsed = read_request_object(line);
        if (!parsed.ok()) {
            std::fprintf(stderr, "plumora-driver: not a JSON object: %s\n", parsed.error().c_str());
            return;
        }
        JsonValue msg = std::move(parsed.value().message);
        if (msg.find("command")) {
            run_command(line, msg);
        } else if (const auto* pick = msg.find("pick")) {
            bool ok = true;
            std::optional<std::vector<std::filesystem::path>> chosen;
            if (!pick->is_null()) chosen = paths_of(*pick, ok);
            if (!ok) return bad(line);
            loop_.post([this, chosen] { shell_.answer_pick(FilePick(chosen)); });
        } else if (const auto* drop = msg.find("drop")) {
            bool ok = true;
            auto paths = paths_of(*drop, ok);
            if (!ok) return bad(line);
            window_event("main", FilesDropped{std::move(paths)});
        } else if (const auto* close = msg.find("close")) {
            if (!close->if_string()) return bad(line);
            window_event(*close->if_string(), CloseRequested{});
        } else if (const auto* focus = msg.find("focus")) {
            const auto* focused = msg.find("focused");
            if (!focus->if_string() || !focused || !focused->if_bool()) return bad(line);
            window_event(*focus->if_string(), FocusChanged{*focused->if_bool()});
        } else if (const auto* advance = msg.find("advance")) {
            const auto* frames = advance->if_u64();
            if (!frames) return bad(line);
            const std::uint64_t n = *frames;
            loop_.post([this, n] {
                if (virtual_host_) {
                    wait_for_engine_output();
                    virtual_host_->advance(n);
                } else {
                    // A real server keeps its own time: let that much of it pass.
                    std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / 48000));
                }
                print_line("{\"advanced\":" + std::to_string(n) + "}");
            });
        } else {
            bad(line);
        }
    }

    // End of input: everything started has finished (dropped files'
    // imports included), then the recordings.
    [[noreturn]] void end_of_input() {
        for (int round = 0; round < 3; ++round) {
            loop_.drain();
            core_->runtime.wait_idle();
            wait_for_dropped_imports(core_->app);
        }
        loop_.drain();
        finish(0, false);
    }

  private:
    // The engine opens the default output on a thread of its own at start;
    // frames advanced before it has would play into no stream at all.
    void wait_for_engine_output() {
        if (engine_output_seen_) return;
        engine_output_seen_ = true;
        AudioDevicePtr device = virtual_host_->default_output_device();
        const std::optional<std::string> name = device ? device->name() : std::nullopt;
        if (!name) return;
        for (int i = 0; i < 2000 && virtual_host_->started_streams(*name) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void bad(const std::string& line) {
        std::fprintf(stderr, "plumora-driver: unknown request: %s\n", line.c_str());
    }

    // A page's request, answered as the program answers it; "window" names
    // the calling window, "main" when it is left out.
    void run_command(const std::string& line, const JsonValue& msg) {
        const JsonValue* window = msg.find("window");
        std::string label = window && window->if_string() ? *window->if_string() : "main";
        loop_.post([this, line, label = std::move(label)] {
            const CommandHandler dispatch = [this](CommandRequest request) {
                return dispatch_command(*context_, std::move(request));
            };
            if (!handle_request(line, label, dispatch, print_line)) bad(line);
        });
    }

    void window_event(std::string label, WindowEvent event) {
        loop_.post([this, label = std::move(label), event = std::move(event)] {
            App app = core_->app;
            on_window_event(core_->app, label, event,
                            [app](std::vector<std::filesystem::path> paths) {
                                start_dropped_files_import(app, std::move(paths));
                            });
        });
    }

    [[noreturn]] void finish(int code, bool requested) {
        {
            std::lock_guard lock(finish_mutex_);  // one ending only
            if (virtual_host_ && options_.record) {
                std::error_code ec;
                std::filesystem::create_directories(*options_.record, ec);
                auto written = virtual_host_->write_recordings(*options_.record);
                if (!written.ok())
                    std::fprintf(stderr, "plumora-driver: %s\n", written.error().c_str());
            }
            if (requested) print_line("{\"exit\":" + std::to_string(code) + "}");
            std::lock_guard out(g_out_mutex);
            std::fflush(stdout);
            std::fflush(stderr);
            // The core's threads are detached and live as long as the process.
            ::_exit(code);
        }
    }

    Options options_;
    FakeShell shell_;
    EventLoop loop_;
    AudioHostPtr host_;
    std::shared_ptr<VirtualAudioHost> virtual_host_;
    std::unique_ptr<Core> core_;
    std::unique_ptr<CommandContext> context_;
    std::mutex finish_mutex_;
    bool engine_output_seen_ = false;  // on the loop thread only
};

}  // namespace
}  // namespace plumora

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
    auto* driver =
        new plumora::Driver(plumora::parse_options(argc, argv));  // lives as long as the process
    driver->start();
    driver->watch_signals(signals);
    std::string line;
    while (std::getline(std::cin, line)) driver->handle(line);
    driver->end_of_input();
}
