/*
 * Tests the frame ring and the audio-callback functions that move frames between the mixer, the
 * route rings, the microphone ring and the device buffers. On the mixer side, each frame is pushed
 * into every ring in the sink list, and only the monitor's copy is scaled by the volume. An output
 * callback drains its ring once the ring reaches a priming threshold, resamples by a fractional
 * step and mixes in the microphone ring when one is set. It then writes the device's own sample
 * format and channel count. Microphone callbacks turn input samples into stereo frames, and the
 * ring's rest counters let a route's stream rest while its ring waits to prime.
 */
#include "frames/route_streams.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "frames/frame_ring.hpp"
#include "support/held_elsewhere.hpp"

namespace plumora {
namespace {

std::shared_ptr<FrameRing> ring_of(std::uint64_t max_len) {
    return std::make_shared<FrameRing>(max_len);
}

// A frame whose value tells which push it was: frame n is (n, -n) / 1024.
RouteFrame numbered(int n) {
    // Dividing by a power of two keeps these values exact in float for every n used here, so tests
    // compare frames with plain equality and can tell which push a frame came from.
    return {static_cast<float>(n) / 1024.0f, -static_cast<float>(n) / 1024.0f};
}

void fill(FrameRing& ring, int from, int count) {
    // Pushes straight into the ring, bypassing the sink list and its lock.
    for (int i = 0; i < count; ++i) ring.push_back(numbered(from + i));
}

std::uint64_t queued(FrameRing& ring) { return ring.size(); }

// Runs one routed output callback of `frames` stereo F32 frames.
std::vector<RouteFrame> play(RouteStreamState& state, std::size_t frames) {
    // The 99.0 fill makes any sample the callback fails to write stand out.
    std::vector<float> buffer(frames * 2, 99.0f);
    route_output_callback_f32(state, buffer.data(), frames, 2);
    std::vector<RouteFrame> out;
    for (std::size_t i = 0; i < frames; ++i) out.push_back({buffer[2 * i], buffer[2 * i + 1]});
    return out;
}

using testing::HeldElsewhere;

TEST(FrameRing, CapacityAndPrimingThresholdFollowTheRate) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t capacity;
        std::uint64_t threshold;
    };
    // Capacity is the rate divided by 12, floored at 2, and the threshold is the capacity divided
    // by 4, floored at 1. 44100 gives 3675 and 918, 96 gives 8 and 2, and rates 35 and 0 both give
    // 2 and 1.
    const Case cases[] = {
        {48000, 4000, 1000}, {44100, 3675, 918}, {96000, 8000, 2000}, {36, 3, 1},
        {35, 2, 1},          {0, 2, 1},          {96, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(frame_ring_capacity(c.rate), c.capacity);
        FrameRing ring(frame_ring_capacity(c.rate));
        EXPECT_EQ(ring.max_len(), c.capacity);
        EXPECT_EQ(ring.priming_threshold(), c.threshold);
        EXPECT_FALSE(ring.primed);
        EXPECT_TRUE(ring.empty());
    }
}

TEST(FrameRing, FullRingDropsItsOldestFrame) {
    FrameRing ring(4);
    for (int i = 0; i < 6; ++i) ring.push_back(numbered(i));
    ASSERT_EQ(ring.size(), 4u);
    // Six pushes into four slots drop frames 0 and 1, leaving frames 2 to 5 with the oldest first.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ring.at(i), numbered(i + 2));
}

TEST(RouteOutput, SilentUntilThePrimingThresholdThenPlaysEachFrameOnceAtEqualRates) {
    auto ring = ring_of(frame_ring_capacity(48000));
    RouteStreamState state{.ring = ring};

    // 999 frames is one short of the threshold of 1000 at capacity 4000.
    fill(*ring, 0, 999);
    for (const RouteFrame& f : play(state, 64)) EXPECT_EQ(f, RouteFrame{});
    EXPECT_EQ(queued(*ring), 999u) << "a ring below the threshold is not consumed";

    // The 1000th frame primes the ring. At the default step, each ring frame then comes out once
    // and in order.
    fill(*ring, 999, 1);
    const auto out = play(state, 1000);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i], numbered(i)) << i;
    EXPECT_EQ(queued(*ring), 0u);
}

TEST(RouteOutput, RingOfTwoStartsAtOneFrame) {
    // Capacity 2 gives a threshold of 1, so a single queued frame is enough to prime.
    auto ring = ring_of(2);
    RouteStreamState state{.ring = ring};
    fill(*ring, 5, 1);
    EXPECT_EQ(play(state, 1)[0], numbered(5));
}

TEST(RouteOutput, UnderrunPlaysSilenceUntilTheRingIsPrimedAgain) {
    auto ring = ring_of(40);  // threshold 10
    RouteStreamState state{.ring = ring};
    fill(*ring, 1, 12);
    // Twelve frames for fourteen outputs: the last two outputs are silence, and the underrun
    // unprimes the ring.
    auto out = play(state, 14);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], numbered(1 + i));
    EXPECT_EQ(out[12], RouteFrame{});
    EXPECT_EQ(out[13], RouteFrame{});
    { EXPECT_FALSE(ring->primed); }

    // Nine frames stay below the threshold of 10 and are left queued. The tenth primes the ring
    // again, and playback resumes from the oldest, frame 100.
    fill(*ring, 100, 9);
    for (const RouteFrame& f : play(state, 5)) EXPECT_EQ(f, RouteFrame{});
    EXPECT_EQ(queued(*ring), 9u);
    fill(*ring, 109, 1);
    out = play(state, 3);
    EXPECT_EQ(out[0], numbered(100));
    EXPECT_EQ(out[1], numbered(101));
    EXPECT_EQ(out[2], numbered(102));
}

TEST(RouteOutput, ResamplesByLinearInterpolation) {
    struct Case {
        double step;
        std::vector<float> expected;  // left channel, in pushed-frame units
    };
    // Frames 0, 1, 2, ... are pushed; step 0.5 plays every frame and the
    // midpoint after it, step 2 every second frame, step 1.5 alternates.
    const Case cases[] = {
        {0.5, {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f}},
        {2.0, {0, 2, 4, 6, 8, 10, 12, 14}},
        {1.5, {0, 1.5f, 3, 4.5f, 6, 7.5f, 9, 10.5f}},
        {0.25, {0, 0.25f, 0.5f, 0.75f, 1, 1.25f, 1.5f, 1.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // 64 slots with 32 frames meet the threshold of 16 and are enough for eight outputs at
        // step 2.
        auto ring = ring_of(64);
        fill(*ring, 0, 32);
        RouteStreamState state{.ring = ring, .step = c.step};
        // At step 1.5, output 1 sits halfway between frames 1 and 2 and gives 1.5, while output 2
        // lands exactly on frame 3.
        const auto out = play(state, c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(out[i].left * 1024.0f, c.expected[i]) << i;
            EXPECT_FLOAT_EQ(out[i].right * 1024.0f, -c.expected[i]) << i;
        }
    }
}

TEST(RouteOutput, StepTwoOnTheLastFrameResetsThePhase) {
    auto ring = ring_of(8);  // threshold 2
    fill(*ring, 0, 3);
    RouteStreamState state{.ring = ring, .step = 2.0};
    // Output 0 is frame 0, and a step of 2 reaches frame 2, the last one. The next step of 2 would
    // pass the end of the ring, so the ring empties, the phase returns to 0 and output 2 is
    // silence.
    auto out = play(state, 3);
    EXPECT_EQ(out[0], numbered(0));
    EXPECT_EQ(out[1], numbered(2));  // the ring runs out while skipping
    EXPECT_EQ(state.phase, 0.0);
    EXPECT_EQ(out[2], RouteFrame{});
}

TEST(RouteOutput, PlaysWhatRemainsAfterTheMixerStopsThenSilence) {
    RouteSinks sinks;
    auto ring = ring_of(frame_ring_capacity(4800));  // 400 frames, threshold 100
    replace_route_sinks(sinks, {{ring, false}});
    RouteStreamState state{.ring = ring};
    // 150 frames pass the threshold of 100 for capacity 400, so all of them play before silence.
    for (int i = 0; i < 150; ++i) push_frame_to_routes(sinks, numbered(i), 1.0f);
    auto out = play(state, 160);
    for (int i = 0; i < 150; ++i) ASSERT_EQ(out[i], numbered(i)) << i;
    for (int i = 150; i < 160; ++i) EXPECT_EQ(out[i], RouteFrame{}) << i;

    // After the underrun, 99 frames are one short of priming again; the 100th frame lets playback
    // restart from frame 500.
    for (int i = 0; i < 99; ++i) push_frame_to_routes(sinks, numbered(500 + i), 1.0f);
    for (const RouteFrame& f : play(state, 4)) EXPECT_EQ(f, RouteFrame{});
    push_frame_to_routes(sinks, numbered(599), 1.0f);
    EXPECT_EQ(play(state, 1)[0], numbered(500));
}

// The route's stream may rest while its callback plays nothing of the ring
// (quiet), and the mixer's pushes wake it until the ring is primed again:
// a push into an empty or priming ring, never into one that plays. A route
// that mixes the microphone in is never quiet.
TEST(RouteRest, QuietWhileTheRingWaitsAndWokenByPushesUntilItPlays) {
    RouteSinks sinks;
    auto ring = ring_of(frame_ring_capacity(4800));  // 400 frames, threshold 100
    replace_route_sinks(sinks, {{ring, false}});
    RouteStreamState state{.ring = ring};
    StreamRest& rest = ring->reader_rest;

    play(state, 10);
    // Playing from an empty ring marks the callback as quiet.
    EXPECT_TRUE(rest.take_quiet()) << "an empty ring";
    EXPECT_EQ(rest.wakes(), 0u);

    // The static counter lets a captureless lambda, turned into a plain function pointer by unary
    // plus, count wake calls.
    static int woken = 0;
    rest.attach(
        +[](void*) noexcept { ++woken; }, nullptr);
    // 0 is the wake count the last callback saw, which is still current, so the stream may rest.
    ASSERT_TRUE(rest.rest_unless_woken(0));
    // Every push counts a wake, even the 100th that reaches the threshold, because the ring
    // becomes primed only when the callback reads it.
    for (int i = 0; i < 100; ++i) push_frame_to_routes(sinks, numbered(i), 1.0f);
    EXPECT_EQ(rest.wakes(), 100u) << "every push into a ring that waits";
    EXPECT_EQ(woken, 1) << "the resting stream is woken once";
    EXPECT_FALSE(rest.rest_unless_woken(50)) << "a wake came after the callback looked";

    play(state, 10);  // primes the ring and plays from it
    EXPECT_FALSE(rest.take_quiet());
    push_frame_to_routes(sinks, numbered(100), 1.0f);
    EXPECT_EQ(rest.wakes(), 100u) << "a playing ring wakes nobody";

    auto mic = ring_of(4);
    // With a microphone ring set, the route is never quiet, even while both rings are empty.
    RouteStreamState voice{.ring = ring_of(400), .mic_ring = mic};
    play(voice, 10);
    EXPECT_FALSE(voice.ring->reader_rest.take_quiet()) << "the microphone plays on";
    // Clears the callback set above, which points at the static counter.
    rest.attach(nullptr, nullptr);
}

TEST(PushFrame, MonitorGetsTheVolumeOthersTheFrameUnscaled) {
    RouteSinks sinks;
    auto voice = ring_of(4), obs = ring_of(4), monitor = ring_of(4);
    // The return value says whether a monitor sink is routed; it is false while the list is empty.
    EXPECT_FALSE(push_frame_to_routes(sinks, {1.0f, -1.0f}, 0.5f)) << "no routes yet";

    replace_route_sinks(sinks, {{voice, false}, {obs, false}, {monitor, true}});
    EXPECT_TRUE(sinks.monitor_routed.load());
    EXPECT_TRUE(push_frame_to_routes(sinks, {1.0f, -1.0f}, 0.5f));
    // Voice and OBS get the frame as pushed, and the monitor gets it times 0.5.
    EXPECT_EQ(voice->at(0), (RouteFrame{1.0f, -1.0f}));
    EXPECT_EQ(obs->at(0), (RouteFrame{1.0f, -1.0f}));
    EXPECT_EQ(monitor->at(0), (RouteFrame{0.5f, -0.5f}));

    // Replacing the list removes the old rings from it, and obs keeps only the frame it already
    // had.
    replace_route_sinks(sinks, {{voice, false}});
    EXPECT_FALSE(push_frame_to_routes(sinks, {0.25f, 0.25f}, 0.5f));
    EXPECT_EQ(voice->size(), 2u);
    EXPECT_EQ(obs->size(), 1u) << "a route taken out of the list gets nothing more";
}

TEST(PushFrame, FullRouteRingKeepsItsNewestFrames) {
    RouteSinks sinks;
    auto ring = ring_of(frame_ring_capacity(48000));
    replace_route_sinks(sinks, {{ring, false}});
    // 4001 pushes into 4000 slots push out frame 0 and nothing else.
    for (int i = 0; i < 4001; ++i) push_frame_to_routes(sinks, numbered(i), 1.0f);
    EXPECT_EQ(ring->size(), 4000u);
    EXPECT_EQ(ring->at(0), numbered(1));
    EXPECT_EQ(ring->at(3999), numbered(4000));
}

TEST(PushFrame, BusySinkListPushesNothingButStillReportsTheMonitor) {
    RouteSinks sinks;
    auto voice = ring_of(8), monitor = ring_of(8);
    replace_route_sinks(sinks, {{voice, false}, {monitor, true}});
    {
        // Keeps the mutex locked from another thread. Each push then skips the rings instead of
        // waiting, while the monitor flag, an atomic, is still read and reported.
        HeldElsewhere busy(sinks.mutex);
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(push_frame_to_routes(sinks, numbered(i), 1.0f));
    }
    EXPECT_EQ(queued(*voice), 0u);
    EXPECT_EQ(queued(*monitor), 0u);
    EXPECT_TRUE(push_frame_to_routes(sinks, numbered(1), 1.0f));
    EXPECT_EQ(queued(*voice), 1u);
}

// The producer and the reader share no lock: a producer that pushes (and
// laps a slow reader) on another thread never hands it a torn frame, an old
// frame after a newer one, or one frame twice, and the newest frame is always
// there to be read.
TEST(FrameRing, AProducerOnAnotherThreadNeverTearsOrReordersFrames) {
    FrameRing ring(64);
    // 2^21 pushes through 64 slots make the producer lap the reader many times, and every value
    // stays exact in float.
    constexpr int kPushes = 1 << 21;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 1; i <= kPushes; ++i) {
            ring.push_back(numbered(i));
            // Yielding now and then gives the reader a chance to run.
            if (i % 4096 == 0) std::this_thread::yield();
        }
        done.store(true);
    });
    float last = 0.0f;
    std::uint64_t read = 0;
    std::string fault;  // the first one seen; the producer is joined before any assertion
    while (fault.empty()) {
        // done is read before the ring. An empty ring seen after it was set then means every push
        // has already been read or dropped, so the loop may end.
        const bool finished = done.load();
        RouteFrame a, b;
        // Copies the oldest two frames and returns how many frames are queued.
        const std::uint64_t queued = ring.first_two(a, b);
        if (queued == 0) {
            if (finished) break;
            continue;
        }
        if (queued > 64) fault = "more queued than the ring holds";
        // Numbered frames always have right equal to minus left, so a mismatch means a frame was
        // read while it was being written.
        if (a.left != -a.right || b.left != -b.right) fault = "a torn frame";
        if (a.left <= last) fault = "a frame read twice or out of order";
        if (queued > 1 && b.left <= a.left) fault = "the second frame is not newer";
        last = a.left;
        ++read;
        ring.pop_front();
    }
    producer.join();
    ASSERT_EQ(fault, "") << "at frame " << last * 1024.0f;
    // The ring drops its oldest frame on overflow, so the final push must still be the last frame
    // read.
    EXPECT_EQ(last, numbered(kPushes).left) << "the newest frame was lost";
    EXPECT_GT(read, 0u);
}

TEST(RouteOutput, MicrophoneIsMixedOnTheVoiceRouteAndClamped) {
    struct Case {
        RouteFrame route;
        RouteFrame mic;
        std::int16_t i16_left, i16_right;
    };
    // Route plus microphone is clamped to the range -1 to 1 before conversion. 0.8 + 0.5 gives
    // 32767, -0.8 - 0.5 gives -32768, -0.1 + 0.1 gives 0, and 0.25 + 0.25 gives 16384.
    const Case cases[] = {
        {{0.8f, 0.8f}, {0.5f, 0.5f}, 32767, 32767},
        {{-0.8f, -0.1f}, {-0.5f, 0.1f}, -32768, 0},
        {{0.25f, -0.25f}, {0.25f, 0.0f}, 16384, -8192},
    };
    for (const Case& c : cases) {
        for (int format = 0; format < 3; ++format) {
            SCOPED_TRACE(format);
            // Rings of two prime on their single frame.
            auto ring = ring_of(2), mic = ring_of(2);
            { ring->push_back(c.route); }
            { mic->push_back(c.mic); }
            RouteStreamState state{.ring = ring, .mic_ring = mic};
            if (format == 0) {
                float out[2];
                route_output_callback_f32(state, out, 1, 2);
                EXPECT_FLOAT_EQ(out[0], std::clamp(c.route.left + c.mic.left, -1.0f, 1.0f));
                EXPECT_FLOAT_EQ(out[1], std::clamp(c.route.right + c.mic.right, -1.0f, 1.0f));
            } else if (format == 1) {
                std::int16_t out[2];
                route_output_callback_i16(state, out, 1, 2);
                EXPECT_EQ(out[0], c.i16_left);
                EXPECT_EQ(out[1], c.i16_right);
            } else {
                std::uint16_t out[2];
                route_output_callback_u16(state, out, 1, 2);
                // U16 is the I16 bit pattern with its top bit flipped.
                EXPECT_EQ(out[0], static_cast<std::uint16_t>(c.i16_left) ^ 0x8000u);
                EXPECT_EQ(out[1], static_cast<std::uint16_t>(c.i16_right) ^ 0x8000u);
            }
        }
    }
}

TEST(RouteOutput, MicrophoneAtItsOwnRateIsResampledToTheDevice) {
    auto mic = ring_of(8);  // threshold 2
    {
        mic->push_back({0.0f, 0.0f});
        mic->push_back({0.5f, 0.5f});
        mic->push_back({1.0f, 1.0f});
    }
    // A 24 kHz microphone on a 48 kHz device, no route frames queued yet.
    RouteStreamState state{.ring = ring_of(8), .mic_ring = mic, .mic_step = 0.5};
    const auto out = play(state, 5);
    const float expected[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[i].left, expected[i]) << i;
}

TEST(RouteOutput, SampleValuesPerFormat) {
    struct Case {
        float value;
        float f32;
        std::int16_t i16;
        std::uint16_t u16;
    };
    // I16 is the value times 32768, clamped and truncated toward zero. 0.5 gives 16384, 1.0 would
    // give 32768 and clamps to 32767, and 1/65536 gives 0.5, which truncates to 0. U16 is that
    // plus 0x8000, so 0.5 gives 0xC000 and -0.5 gives 0x4000.
    const Case cases[] = {
        {0.0f, 0.0f, 0, 0x8000},
        {1.0f, 1.0f, 32767, 0xFFFF},
        {1.7f, 1.0f, 32767, 0xFFFF},
        {-1.0f, -1.0f, -32768, 0x0000},
        {-3.0f, -1.0f, -32768, 0x0000},
        {0.5f, 0.5f, 16384, 0xC000},
        {-0.5f, -0.5f, -16384, 0x4000},
        {0.9999f, 0.9999f, 32764, 0xFFFC},     // 32764.72 truncated
        {-0.9999f, -0.9999f, -32764, 0x0004},  // truncated toward zero
        {1.0f / 65536.0f, 1.0f / 65536.0f, 0, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_FLOAT_EQ(output_sample_f32(c.value), c.f32);
        EXPECT_EQ(output_sample_i16(c.value), c.i16);
        EXPECT_EQ(output_sample_u16(c.value), c.u16);
    }
    // NaN becomes silence in both integer formats.
    EXPECT_EQ(output_sample_i16(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(output_sample_u16(std::numeric_limits<float>::quiet_NaN()), 0x8000);
}

TEST(RouteOutput, ChannelLayouts) {
    // Mono gets the average of both channels; channels past the second get
    // silence in the device's own format.
    auto primed_state = [] {
        // Two identical frames prime a ring of two and cover callbacks of up to two frames.
        auto ring = ring_of(2);
        ring->push_back({0.6f, 0.2f});
        ring->push_back({0.6f, 0.2f});
        return RouteStreamState{.ring = ring};
    };
    {
        auto state = primed_state();
        float out[2] = {9, 9};
        route_output_callback_f32(state, out, 2, 1);
        // (0.6 + 0.2) / 2.
        EXPECT_FLOAT_EQ(out[0], 0.4f);
        EXPECT_FLOAT_EQ(out[1], 0.4f);
    }
    {
        auto state = primed_state();
        std::uint16_t out[12];
        route_output_callback_u16(state, out, 2, 6);
        for (int f = 0; f < 2; ++f) {
            EXPECT_EQ(out[6 * f], output_sample_u16(0.6f));
            EXPECT_EQ(out[6 * f + 1], output_sample_u16(0.2f));
            // 0x8000 is silence in U16.
            for (int c = 2; c < 6; ++c) EXPECT_EQ(out[6 * f + c], 0x8000) << c;
        }
    }
    {
        auto state = primed_state();
        float out[6] = {9, 9, 9, 9, 9, 9};
        route_output_callback_f32(state, out, 1, 6);
        for (int c = 2; c < 6; ++c) EXPECT_EQ(out[c], 0.0f);
    }
    {
        auto state = primed_state();
        std::int16_t out[3] = {9, 9, 9};
        route_output_callback_i16(state, out, 1, 3);
        EXPECT_EQ(out[2], 0);
    }
}

TEST(MicInput, ReadsTheFirstTwoChannelsOrDuplicatesMono) {
    struct Case {
        std::size_t channels;
        std::vector<std::int16_t> buffer;
        std::vector<RouteFrame> expected;
    };
    // Mono copies each sample into both channels. Four channels keep the first two samples of each
    // frame and skip the other two.
    const Case cases[] = {
        {1, {16384, -32768}, {{0.5f, 0.5f}, {-1.0f, -1.0f}}},
        {2, {16384, -8192, 0, 32767}, {{0.5f, -0.25f}, {0.0f, 32767.0f / 32768.0f}}},
        {4, {16384, -8192, 111, 222, -16384, 8192, 333, 444}, {{0.5f, -0.25f}, {-0.5f, 0.25f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        MicInputState mic{.ring = ring_of(8), .channels = c.channels};
        // The frame count is the number of expected frames; the buffer holds that many frames at
        // the given channel count.
        mic_input_callback_i16(mic, c.buffer.data(), c.expected.size(), c.channels);
        ASSERT_EQ(mic.ring->size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(mic.ring->at(i), c.expected[i]);
    }
}

TEST(MicInput, SampleValuesPerFormat) {
    EXPECT_EQ(input_sample(std::int16_t{-32768}), -1.0f);
    EXPECT_EQ(input_sample(std::int16_t{16384}), 0.5f);
    // U16 input subtracts 32768 before dividing by 32768, so 0 maps to -1 and 32768 maps to 0.
    EXPECT_EQ(input_sample(std::uint16_t{0}), -1.0f);
    EXPECT_EQ(input_sample(std::uint16_t{32768}), 0.0f);
    EXPECT_EQ(input_sample(std::uint16_t{49152}), 0.5f);
    EXPECT_EQ(input_sample(std::uint16_t{65535}), 32767.0f / 32768.0f);

    // Float samples come through unclamped.
    MicInputState mic{.ring = ring_of(4), .channels = 2};
    const float f32[] = {1.5f, -2.0f};
    mic_input_callback_f32(mic, f32, 1, 2);
    const std::uint16_t u16[] = {49152, 16384};
    mic_input_callback_u16(mic, u16, 1, 2);
    EXPECT_EQ(mic.ring->at(0), (RouteFrame{1.5f, -2.0f}));
    EXPECT_EQ(mic.ring->at(1), (RouteFrame{0.5f, -0.5f}));
}

TEST(MicInput, FullRingKeepsTheNewestFrames) {
    MicInputState mic{.ring = ring_of(3), .channels = 1};
    const float first[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    // Five samples into three slots keep 0.3, 0.4 and 0.5.
    mic_input_callback_f32(mic, first, 5, 1);
    ASSERT_EQ(mic.ring->size(), 3u);
    EXPECT_EQ(mic.ring->at(0).left, 0.3f);
    EXPECT_EQ(mic.ring->at(2).left, 0.5f);
}

TEST(RouteOutput, DeviceBuffersLeaveAPartialFrameUntouched) {
    auto ring = ring_of(2);
    {
        ring->push_back({0.5f, -0.5f});
        ring->push_back({0.25f, -0.25f});
    }
    RouteStreamState state{.ring = ring, .channels = 3};
    std::vector<std::int16_t> buffer(8, 7);  // two frames of three and two spare samples
    // The span form works out whole frames from its length: 8 samples at 3 channels make 2 frames,
    // and the two spare samples keep their 7.
    route_output_callback(state, std::span<std::int16_t>(buffer));
    EXPECT_EQ(buffer, (std::vector<std::int16_t>{16384, -16384, 0, 8192, -8192, 0, 7, 7}));

    MicInputState mic{.ring = ring_of(4), .channels = 2};
    const std::vector<std::uint16_t> input{49152, 16384, 32768};
    // Three samples at two channels make one frame, and the odd sample is ignored.
    mic_input_callback(mic, std::span<const std::uint16_t>(input));
    ASSERT_EQ(mic.ring->size(), 1u);
    EXPECT_EQ(mic.ring->at(0), (RouteFrame{0.5f, -0.5f}));
}

TEST(RouteOutput, PartialInputsAreHarmless) {
    // No ring and no microphone: silence. Zero channels: nothing is written.
    RouteStreamState none{};
    float out[2] = {9, 9};
    route_output_callback_f32(none, out, 1, 2);
    EXPECT_EQ(out[0], 0.0f);
    route_output_callback_f32(none, nullptr, 4, 0);
    MicInputState mic{};
    const float in[2] = {1, 1};
    // A microphone state without a ring only has to take the call and return.
    mic_input_callback_f32(mic, in, 1, 2);
}

}  // namespace
}  // namespace plumora
