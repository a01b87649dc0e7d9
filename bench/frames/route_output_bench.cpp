// One second of a routed output's callback at 48 kHz engine rate, for a
// device at twice, the same and half the engine rate (step 0.5, 1 and 2),
// with and without the microphone mixed in. The ring is refilled between
// callbacks by the mixer's push, which is not timed; "x_realtime" is how
// many seconds of device output one second of one core produces.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "frames/frame_ring.hpp"
#include "frames/route_streams.hpp"

namespace plumora {
namespace {

constexpr std::uint32_t kEngineRate = 48000;
constexpr std::size_t kBufferFrames = 480;

void BM_RouteOutput(benchmark::State& state) {
    const double step = static_cast<double>(state.range(0)) / 100.0;
    const bool with_mic = state.range(1) != 0;
    const auto device_rate = static_cast<std::size_t>(kEngineRate / step);

    RouteSinks sinks;
    auto ring = std::make_shared<FrameRing>(frame_ring_capacity(kEngineRate));
    replace_route_sinks(sinks, {{ring, false}});
    MicInputState mic{.ring = std::make_shared<FrameRing>(frame_ring_capacity(kEngineRate)),
                      .channels = 1};
    RouteStreamState route{.ring = ring,
                           .channels = 2,
                           .step = step,
                           .mic_ring = with_mic ? mic.ring : nullptr,
                           .mic_step = step};
    std::vector<float> out(kBufferFrames * 2);
    std::vector<float> mic_in(kBufferFrames * 2);
    for (std::size_t i = 0; i < mic_in.size(); ++i)
        mic_in[i] = std::sin(0.01f * static_cast<float>(i));

    const auto feed = [&](std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            const float v = 0.5f * std::sin(0.003f * static_cast<float>(i));
            push_frame_to_routes(sinks, {v, -v}, 0.7f);
        }
        if (with_mic) mic_input_callback_f32(mic, mic_in.data(), frames, 1);
    };
    const auto per_buffer = static_cast<std::size_t>(std::ceil(kBufferFrames * step));
    feed(ring->max_len() / 2);

    double timed = 0.0;
    for (auto _ : state) {
        std::chrono::duration<double> elapsed{0};
        for (std::size_t done = 0; done < device_rate; done += kBufferFrames) {
            feed(per_buffer);
            const auto t0 = std::chrono::steady_clock::now();
            route_output_callback_f32(route, out.data(), kBufferFrames, 2);
            elapsed += std::chrono::steady_clock::now() - t0;
            benchmark::DoNotOptimize(out.data());
        }
        state.SetIterationTime(elapsed.count());
        timed += elapsed.count();
    }
    state.counters["x_realtime"] = static_cast<double>(state.iterations()) / timed;
}

BENCHMARK(BM_RouteOutput)
    ->ArgNames({"step_x100", "mic"})
    ->Args({50, 0})
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({50, 1})
    ->Args({100, 1})
    ->Args({200, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace plumora

BENCHMARK_MAIN();
