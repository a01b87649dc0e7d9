// One second of the mixer's output at 48 kHz in 480-frame buffers: 1, 4 and
// 16 looping voices, alone or with a crossfading play queue and three route
// rings (Voice Chat, OBS, monitor). A status thread takes the reports as the
// program's does. "x_realtime" is how many seconds of output one second of
// the mixer thread's CPU time produces (CPU time, so that a busy machine
// shows less in the figure).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frames/frame_ring.hpp"
#include "frames/route_streams.hpp"
#include "library/records.hpp"
#include "mixer/engine_channels.hpp"
#include "mixer/mixer.hpp"
#include "mixer/mixer_internal.hpp"
#include "playlist/playlist.hpp"
#include "support/temp_dir.hpp"
#include "voice/voice.hpp"
#include "voice/wav.hpp"

namespace plumora {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBufferFrames = 480;

void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}

// A 16-bit stereo file at 44.1 kHz, so every voice resamples.
std::filesystem::path write_sine(const std::filesystem::path& dir, int n, double seconds) {
    const std::uint32_t rate = 44100;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::string data;
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto v = static_cast<std::int16_t>(8000.0 * std::sin(0.01 * (n + 1) * i));
        put16(data, static_cast<std::uint16_t>(v));
        put16(data, static_cast<std::uint16_t>(-v));
    }
    std::string wav = "RIFF";
    put32(wav, static_cast<std::uint32_t>(36 + data.size()));
    wav += "WAVEfmt ";
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, 2);
    put32(wav, rate);
    put32(wav, rate * 4);
    put16(wav, 4);
    put16(wav, 16);
    wav += "data";
    put32(wav, static_cast<std::uint32_t>(data.size()));
    wav += data;
    auto path = dir / ("s" + std::to_string(n) + ".wav");
    std::ofstream(path, std::ios::binary)
        .write(wav.data(), static_cast<std::streamsize>(wav.size()));
    return path;
}

Sound bench_sound(int n, double seconds, bool looping) {
    Sound s;
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", n, n);
    s.id = id;
    s.name = id;
    s.end = seconds;
    s.fade_in = 0.01;
    s.fade_out = 0.05;
    s.gain = 0.5f;
    s.looping = looping;
    return s;
}

void BM_Mixer(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const bool queue_and_routes = state.range(1) != 0;

    const testing::TempDir dir("plumora-bench");

    auto [tx, rx] = make_engine_command_channel();
    auto [stx, srx] = make_playback_status_channel();
    std::thread status_thread([rx_ = std::move(srx)]() mutable {
        while (rx_.receive()) {
        }
    });

    std::shared_ptr<RouteSinks> sinks;
    if (queue_and_routes) {
        sinks = std::make_shared<RouteSinks>();
        std::vector<RouteSink> list;
        for (int i = 0; i < 3; ++i) {
            list.push_back(
                RouteSink{std::make_shared<FrameRing>(frame_ring_capacity(kRate)), i == 2});
        }
        replace_route_sinks(*sinks, std::move(list));
        sinks->monitor_routed = true;
    }
    auto engine = std::make_unique<EngineState>(std::move(rx), std::move(stx), sinks, 2, kRate);

    for (int i = 0; i < voices; ++i) {
        auto v = load_voice(write_sine(dir.path(), i, 3.0), bench_sound(i, 3.0, true));
        tx.send(EngineCommand::Play{std::move(v).value(), false, 0.0});
    }
    if (queue_and_routes) {
        // Tracks of 1 s with a 0.5 s crossfade: half of the time two track
        // voices play, and a track starts every half second.
        std::vector<PlaylistTrack> tracks;
        for (int k = 0; k < 3; ++k) {
            Sound s = bench_sound(100 + k, 1.0, false);
            auto wav = open_wav(write_sine(dir.path(), 100 + k, 1.0));
            tracks.push_back(PlaylistTrack{s, std::move(wav).value()});
        }
        tx.send(EngineCommand::StartPlaylist{playlist_player_new(std::move(tracks), 0.5, true)});
    }

    std::vector<float> out(kBufferFrames * 2);
    const std::size_t callbacks = kRate / kBufferFrames;  // one second
    for (auto _ : state) {
        for (std::size_t i = 0; i < callbacks; ++i) {
            engine_output_callback_f32(*engine, out.data(), kBufferFrames);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

    engine.reset();  // closes the status channel
    status_thread.join();
}

BENCHMARK(BM_Mixer)
    ->ArgNames({"voices", "queue_and_3_routes"})
    ->ArgsProduct({{1, 4, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plumora

BENCHMARK_MAIN();
