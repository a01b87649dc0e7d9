// The audio callbacks of routing allocate nothing and never wait, also when
// every lock they use is held by another thread.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "frames/frame_ring.hpp"
#include "frames/route_streams.hpp"
#include "support/alloc_counter.hpp"
#include "support/held_elsewhere.hpp"

namespace plumora {
namespace {

using testing::CountAllocations;
using testing::HeldElsewhere;

constexpr std::size_t kFrames = 480;

struct Session {
    RouteSinks sinks;
    std::shared_ptr<FrameRing> voice = std::make_shared<FrameRing>(frame_ring_capacity(48000));
    std::shared_ptr<FrameRing> obs = std::make_shared<FrameRing>(frame_ring_capacity(48000));
    std::shared_ptr<FrameRing> monitor = std::make_shared<FrameRing>(frame_ring_capacity(48000));
    MicInputState mic{std::make_shared<FrameRing>(frame_ring_capacity(44100)), 1};
    RouteStreamState voice_out{voice, 2, 0.0, 0.5, mic.ring, 0.0, 44100.0 / 96000.0};
    RouteStreamState obs_out{obs, 1, 0.0, 1.0};
    RouteStreamState monitor_out{monitor, 6, 0.0, 2.0};
    std::vector<float> f32 = std::vector<float>(kFrames * 2);
    std::vector<std::int16_t> i16 = std::vector<std::int16_t>(kFrames);
    std::vector<std::uint16_t> u16 = std::vector<std::uint16_t>(kFrames * 6);
    std::vector<std::int16_t> mic_in = std::vector<std::int16_t>(kFrames, 1200);

    Session() { replace_route_sinks(sinks, {{voice, false}, {obs, false}, {monitor, true}}); }

    // One mixer buffer and one buffer of every device.
    bool cycle(int n) {
        bool monitor_routed = false;
        for (std::size_t i = 0; i < kFrames; ++i) {
            const float v = std::sin(0.01f * static_cast<float>(n * kFrames + i));
            monitor_routed = push_frame_to_routes(sinks, {v, -v}, 0.7f);
        }
        mic_input_callback_i16(mic, mic_in.data(), kFrames, 1);
        route_output_callback_f32(voice_out, f32.data(), kFrames, 2);
        route_output_callback_i16(obs_out, i16.data(), kFrames, 1);
        route_output_callback_u16(monitor_out, u16.data(), kFrames, 6);
        return monitor_routed;
    }
};

std::vector<int>* volatile escaped = nullptr;

TEST(RoutingRealtime, TheCounterSeesAllocations) {
    CountAllocations count;
    escaped = new std::vector<int>(100);
    EXPECT_EQ(count.count(), 2u);
    delete escaped;
}

TEST(RoutingRealtime, ThousandsOfCallbacksAllocateNothing) {
    Session s;
    std::size_t allocations;
    {
        CountAllocations count;
        for (int n = 0; n < 3000; ++n) EXPECT_TRUE(s.cycle(n));
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(s.voice->primed) << "the session really played from the rings";
}

// The sink list is the one lock on the audio path (the rings take none):
// held by another thread, it costs the routes their frames, never a wait, and
// the default output still follows the monitor rule.
TEST(RoutingRealtime, ABusySinkListCostsFramesNotWaits) {
    Session s;
    for (int n = 0; n < 20; ++n) s.cycle(n);
    std::size_t allocations;
    {
        HeldElsewhere busy(s.sinks.mutex);
        CountAllocations count;
        for (int n = 0; n < 200; ++n) {
            EXPECT_TRUE(s.cycle(n)) << "the default output keeps its monitor rule";
        }
        allocations = count.count();
        // The rings ran dry: the routes play silence, the microphone plays on.
        for (std::int16_t v : s.i16) ASSERT_EQ(v, 0);
        for (std::uint16_t v : s.u16) ASSERT_EQ(v, 0x8000);
        for (float v : s.f32) ASSERT_EQ(v, 1200.0f / 32768.0f);
    }
    EXPECT_EQ(allocations, 0u);
    s.cycle(0);
}

}  // namespace
}  // namespace plumora
