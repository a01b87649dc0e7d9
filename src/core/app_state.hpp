#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/ports.hpp"
#include "core/runtime.hpp"
#include "core/shell.hpp"
#include "library/records.hpp"
#include "media/decoder.hpp"

namespace plumora {

// The one shared state of the back end, created once by set-up.
//
// Lock order: commit_mutex first, never taken under another lock of this
// state; play_generation_mutex before playlist_generation_mutex, and
// play_generation_mutex before library_mutex. The library mutex and the
// playlist_generation mutex are never held together. The commit mutex is
// held across a whole commit, including the writes, the syncs and the waits
// for the hotkey and routing threads, which never take a lock of this state;
// the library mutex only while the new library is swapped in, so that a play
// or a hotkey never waits for a disk.
struct AppState {
    // Set once by set-up, then read without a lock.
    std::shared_ptr<AudioEngineLink> engine_commands;
    std::shared_ptr<HotkeyLink> hotkey_handle;
    std::shared_ptr<RoutingLink> routing_requests;
    std::filesystem::path data_dir;
    // The importer's decoder for everything but WAV; empty: none (every
    // transcode fails with "No audio decoder is available.").
    OpenDecoder open_decoder;

    // Serialises commits; the live library changes only under it.
    std::mutex commit_mutex;
    std::mutex library_mutex;
    Library current_library;  // replaced whole by a commit, never changed in place

    std::mutex playlist_generation_mutex;
    std::uint64_t playlist_generation = 0;

    std::mutex play_generation_mutex;
    std::uint64_t play_generation = 0;

    // Drops whose import threads are still running.
    std::mutex imports_mutex;
    std::condition_variable imports_changed;
    std::size_t imports_running = 0;
};

// The start-up message: the first hotkey message of installing the saved
// hotkeys, or none. Never changes after set-up.
using StartupError = Status;

// The application handle every command body gets: the window shell, the async
// runtime and the shared state. All three outlive every command.
struct App {
    Shell& shell;
    AsyncRuntime& runtime;
    AppState& state;
};

}  // namespace plumora
