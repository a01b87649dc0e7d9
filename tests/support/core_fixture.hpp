/*
 * Test support for the core: CoreTest builds a FakeCore over a fresh temporary data directory and
 * exposes its parts by reference, and the free helpers write stereo WAV files and make Sound
 * records. Members are initialized in declaration order, so the directory and its sounds folder
 * exist before the core is built on them. Tests install a library with start_with, run commands
 * through app, then read back the live library, the saved file, the shell's events or the fakes'
 * logs.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "library/records.hpp"
#include "support/fake_core.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_fixture.hpp"

namespace plumora {
// gtest finds this by argument-dependent lookup and uses it to print a CommandReply in failure
// messages, as ok or message followed by its text.
inline void PrintTo(const CommandReply& r, std::ostream* os) {
    *os << (r.ok() ? "ok " : "message ") << r.text();
}
}  // namespace plumora

namespace plumora::testing {

// A 16-bit stereo WAV at 48 kHz whose frame i holds sample(i) on both channels.
template <class Sample>
void write_stereo_wav(const std::filesystem::path& path, std::uint32_t frames, Sample sample) {
    std::vector<int> samples;
    // Widened to size_t before doubling, so a large frame count cannot wrap in 32 bits.
    samples.reserve(2 * static_cast<std::size_t>(frames));
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Two values per frame, one for each channel: with 3 frames the buffer holds s(0), s(0),
        // s(1), s(1), s(2), s(2).
        samples.push_back(sample(i));
        samples.push_back(sample(i));
    }
    write_bytes(path, wav_bytes(1, 2, 48000, 16, pcm16(samples)));
}

inline Sound make_sound(std::string id, std::string name, double duration = 4.0) {
    Sound s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.color = "#336699";
    s.duration = duration;
    s.end = duration;
    return s;
}

// A core with a real data directory and recording stand-ins for the shell
// and the three threads.
class CoreTest : public ::testing::Test {
  protected:
    CoreTest() = default;
    // The destructor body runs before the members are destroyed, so background work finishes
    // before the core and the temporary directory go away.
    ~CoreTest() override { runtime.wait_idle(); }

    // Installs `library` as the live one, as if it had been read at start.
    void start_with(const Library& library) { state.current_library = library; }
    Library live() {
        // Copies the library under its mutex, so the test reads a snapshot that no running command
        // is changing.
        std::lock_guard lock(state.library_mutex);
        return state.current_library;
    }
    std::filesystem::path library_file() const { return data_dir / "library.json"; }
    std::string saved() const { return read_bytes(library_file()); }
    std::size_t library_events() const { return shell.events_named("library").size(); }
    std::vector<std::string> data_dir_entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(data_dir))
            names.push_back(e.path().filename().string());
        // Sorted so the result does not depend on the directory's iteration order.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Writes only the RIFF tag, which is enough for fakes that only check whether the file exists.
    void make_wav(const std::string& id) { std::ofstream(sound_file_path(data_dir, id)) << "RIFF"; }
    void forget_calls() {
        shell.clear_events();
        engine->clear();
        hotkeys->clear();
        routing->clear();
    }

    // Library with three sounds in categories and a playlist.
    static Library sample_library() {
        Library l;
        l.categories = {"Games", "Music"};
        l.category_colors = {{"Games", "#112233"}};
        l.sounds = {make_sound(kA, "Alpha"), make_sound(kB, "Beta"), make_sound(kC, "Gamma")};
        l.sounds[0].category = "Games";
        l.sounds[1].category = "Music";
        // kA appears twice in the playlist, kC has no category, and only Games has a colour.
        l.playlist.tracks = {kA, kB, kA};
        return l;
    }

    static constexpr const char* kA = "0b8a3c4e-1f2d-4e5a-9b6c-7d8e9f0a1b2c";
    static constexpr const char* kB = "1c9b4d5f-2a3e-4f6b-8c7d-8e9f0a1b2c3d";
    static constexpr const char* kC = "2dac5e60-3b4f-4a7c-9d8e-9f0a1b2c3d4e";

    static std::filesystem::path make_data_dir(const TempDir& dir) {
        std::filesystem::create_directories(dir / "sounds");
        return dir.path();
    }

    TempDir temp_dir{"plumora-core"};
    std::filesystem::path data_dir = make_data_dir(temp_dir);
    // Four threads and an empty library; a test installs its own library with start_with.
    FakeCore core{data_dir, Library{}, 4};
    FakeShell& shell = core.shell;
    AsyncRuntime& runtime = core.runtime;
    std::shared_ptr<RecordingEngine>& engine = core.engine;
    std::shared_ptr<FakeHotkeys>& hotkeys = core.hotkeys;
    std::shared_ptr<FakeRouting>& routing = core.routing;
    AppState& state = core.state;
    App& app = core.app;
};

}  // namespace plumora::testing
