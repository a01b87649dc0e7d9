// Real-time safety of the mixer: what its callback allocates over a long
// scripted session, and that it never waits for a lock held elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>

#include "frames/frame_ring.hpp"
#include "frames/route_streams.hpp"
#include "library/records.hpp"
#include "mixer/engine_channels.hpp"
#include "mixer/mixer.hpp"
#include "mixer/mixer_internal.hpp"
#include "mixer_fixture.hpp"
#include "playlist/playlist.hpp"
#include "support/alloc_counter.hpp"
#include "support/held_elsewhere.hpp"
#include "voice/voice.hpp"
#include "voice/wav.hpp"

namespace plumora {
namespace {

using namespace plumora::testing;
using Cmd = EngineCommand;

constexpr std::size_t kBuffer = 512;

// Sound ids as the importer makes them (36 characters: no short-string storage).
std::string sound_id(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012d", n, n);
    return buf;
}

class RealtimeTest : public ::testing::Test {
  protected:
    WavFileRef file(double seconds, int value) {
        auto frames = static_cast<std::size_t>(seconds * 48000);
        auto wav = open_wav(files_.dir().write("f" + std::to_string(n_++) + ".wav",
                                               constant_mono16(48000, frames, value)));
        EXPECT_TRUE(wav.has_value());
        return *wav;
    }
    Voice voice(int n, double seconds, bool looping) {
        Sound s = test_sound(sound_id(n), 0.0, seconds);
        s.looping = looping;
        s.fade_out = 0.05;
        s.gain = 0.1f;
        return make_voice(s, file(seconds, 1000 + n));
    }
    PlaylistPlayer queue(int tracks, double seconds, double crossfade) {
        std::vector<PlaylistTrack> t;
        for (int k = 0; k < tracks; ++k) {
            t.push_back(
                PlaylistTrack{test_sound(sound_id(100 + k), 0.0, seconds), file(seconds, 3000)});
        }
        return playlist_player_new(std::move(t), crossfade, true);
    }
    struct Routes {
        std::shared_ptr<RouteSinks> sinks = std::make_shared<RouteSinks>();
        std::vector<std::shared_ptr<FrameRing>> rings;
    };
    static Routes three_routes(bool monitor) {
        Routes r;
        for (int i = 0; i < 3; ++i) {
            r.rings.push_back(std::make_shared<FrameRing>(frame_ring_capacity(48000)));
        }
        replace_route_sinks(*r.sinks, {RouteSink{r.rings[0], false}, RouteSink{r.rings[1], false},
                                       RouteSink{r.rings[2], true}});
        r.sinks->monitor_routed = monitor;
        return r;
    }

    SoundFiles files_;
    int n_ = 0;
};

// Applying any command, receiving it included, takes no memory: voices
// arrive built, and the voice list never grows past its reserved room.
TEST_F(RealtimeTest, CommandsAllocateNothingInTheMixer) {
    MixerHarness h(2, 48000.0);
    std::vector<EngineCommand> script;
    for (int i = 0; i < 20; ++i) {  // more than the list holds
        script.emplace_back(Cmd::Play{voice(i, 1.0, true), i % 3 == 0, 0.5});
    }
    script.emplace_back(Cmd::StartPlaylist{queue(3, 0.5, 0.2)});
    script.emplace_back(Cmd::Play{voice(50, 1.0, false), false, 0.0});
    script.emplace_back(Cmd::Seek{sound_id(19), 0.5});
    script.emplace_back(Cmd::Seek{sound_id(101), 0.25});
    script.emplace_back(Cmd::SkipTrack{true});
    script.emplace_back(Cmd::Stop{sound_id(18)});
    script.emplace_back(Cmd::TogglePause{});
    script.emplace_back(Cmd::TogglePause{});
    script.emplace_back(Cmd::Resume{});
    script.emplace_back(Cmd::SetVolume{0.3f});
    script.emplace_back(Cmd::SetLoop{true});
    script.emplace_back(Cmd::SetTransportFade{0.1, 0.1});
    script.emplace_back(
        Cmd::Play{voice(51, 1.0, false), true, 0.5});  // takes the queue's track over
    script.emplace_back(Cmd::StartPlaylist{queue(2, 0.5, 0.2)});
    script.emplace_back(Cmd::RemoveSounds{SoundIdSet{sound_id(17), sound_id(100)}});
    script.emplace_back(Cmd::StopPlaylist{});
    script.emplace_back(Cmd::StopAll{});
    const std::size_t total = script.size();
    for (auto& c : script) {
        h.send(std::move(c));
    }
    script.clear();

    std::size_t applied = 0;
    for (;;) {
        long allocations = 0;
        bool starts_a_track = false;
        {
            CountAllocations count;
            auto c = h.state->commands.try_receive();
            if (!c) {
                break;
            }
            // A skip starts a queue track, which copies the track's sound id.
            starts_a_track = std::holds_alternative<Cmd::SkipTrack>(c->kind);
            apply_engine_command(*h.state, std::move(*c));
            allocations = count.count();
        }
        if (!starts_a_track) {
            EXPECT_EQ(allocations, 0) << "command " << applied;
        }
        ++applied;
    }
    EXPECT_EQ(applied, total);
}

TEST_F(RealtimeTest, AScriptedSessionAllocatesOnlyForReportsAndTrackStarts) {
    Routes routes = three_routes(false);
    MixerHarness h(2, 48000.0, routes.sinks);

    // The routed outputs read their rings on a thread of their own, as the
    // device layer's threads would; they must not allocate either.
    std::atomic<bool> stop{false};
    std::atomic<long> reader_allocations{0};
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            if (thread.joinable()) {
                thread.join();
            }
        }
    };
    std::thread reader([&] {
        std::vector<RouteStreamState> states(3);
        for (int i = 0; i < 3; ++i) {
            states[i].ring = routes.rings[i];
            states[i].step = i == 1 ? 0.5 : 1.0;
        }
        std::vector<float> out(kBuffer * 2);
        CountAllocations count;
        while (!stop.load()) {
            for (auto& s : states) {
                route_output_callback_f32(s, out.data(), kBuffer, 2);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        reader_allocations = count.count();
    });
    Join join{stop, reader};

    h.send(Cmd::SetTransportFade{0.05, 0.05});
    for (int i = 0; i < 16; ++i) {
        h.send(Cmd::Play{voice(i, 1.0, true), false, 0.0});
    }
    h.send(Cmd::StartPlaylist{queue(3, 0.5, 0.2)});  // a crossfade in nearly every track
    // Layered plays only from here on: an exclusive one would end the queue.

    // Commands sent at given callbacks, built beforehand off the audio thread.
    std::vector<std::pair<int, EngineCommand>> script;
    for (int k = 0; k < 20; ++k) {
        script.emplace_back(100 + 100 * k, Cmd::Play{voice(200 + k, 1.0, k % 2 == 0), false, 0.0});
    }
    script.emplace_back(400, Cmd::Seek{sound_id(101), 0.1});
    script.emplace_back(700, Cmd::SetVolume{0.5f});
    script.emplace_back(900, Cmd::Stop{sound_id(203)});
    script.emplace_back(1100, Cmd::TogglePause{});
    script.emplace_back(1200, Cmd::TogglePause{});
    script.emplace_back(1500, Cmd::SkipTrack{false});
    script.emplace_back(1700, Cmd::SetLoop{true});
    script.emplace_back(1900, Cmd::SetLoop{false});
    script.emplace_back(2300, Cmd::SkipTrack{true});
    std::stable_sort(script.begin(), script.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    constexpr int kCallbacks = 3000;  // 32 s of output
    int quiet = 0, reports = 0, track_starts = 0, monitor_flips = 0;
    long allowed_allocations = 0;
    std::vector<float> out(kBuffer * 2);
    std::size_t next = 0;
    for (int cb = 0; cb < kCallbacks; ++cb) {
        while (next < script.size() && script[next].first == cb) {
            h.send(std::move(script[next].second));
            ++next;
        }
        if (cb % 500 == 250) {  // the routing thread turns the monitor route on and off
            routes.sinks->monitor_routed = !routes.sinks->monitor_routed;
            ++monitor_flips;
        }
        const std::size_t index_before = h.state->playlist ? h.state->playlist->index : 99;
        const double elapsed_before =
            h.state->queue_active() ? h.state->playlist->current->elapsed : 1e9;

        long allocations;
        {
            CountAllocations count;
            engine_output_callback_f32(*h.state, out.data(), kBuffer);
            allocations = count.count();
        }

        ASSERT_TRUE(h.state->queue_active()) << cb;
        const bool started = h.state->playlist->index != index_before ||
                             h.state->playlist->current->elapsed < elapsed_before;
        const bool reported = !h.reports().empty();
        track_starts += started;
        reports += reported;
        if (!started && !reported) {
            ++quiet;
            ASSERT_EQ(allocations, 0) << "callback " << cb;
        } else {
            allowed_allocations += allocations;
        }
        ASSERT_GE(h.state->voices.size(), 15u);
        ASSERT_EQ(h.state->voices.capacity(), kMaxVoices);
    }
    stop = true;
    reader.join();

    EXPECT_EQ(reader_allocations.load(), 0);
    EXPECT_EQ(next, script.size());
    // The session did what it set out to do: many track starts, regular
    // reports, and most callbacks with neither.
    EXPECT_GT(track_starts, 80);
    EXPECT_GT(reports, 250);
    EXPECT_GT(quiet, kCallbacks / 2);
    EXPECT_EQ(monitor_flips, 6);
    // The counter does see the mixer's thread: reports build id lists.
    EXPECT_GT(allowed_allocations, reports);
}

// Another thread holds the sink list, the one lock on the route path. The
// mixer's callback must come back without pushing anything, and the default output must still
// follow the monitor flag it reads without the lock.
TEST_F(RealtimeTest, BusyRouteLocksNeverStallTheCallback) {
    for (bool monitor : {false, true}) {
        SCOPED_TRACE(monitor);
        Routes routes = three_routes(monitor);
        MixerHarness h(2, 48000.0, routes.sinks);
        h.send(Cmd::SetTransportFade{0.0, 0.0});
        h.send(Cmd::SetVolume{1.0f});
        for (int i = 0; i < 16; ++i) {
            h.send(Cmd::Play{voice(i, 1.0, true), false, 0.0});
        }
        h.send(Cmd::StartPlaylist{queue(3, 0.5, 0.2)});

        std::optional<HeldElsewhere> busy(std::in_place, routes.sinks->mutex);

        // Run on a helper thread so that a callback that waits shows as a
        // failure instead of a hung test.
        auto run = std::async(std::launch::async, [&] {
            std::vector<float> out(kBuffer * 2);
            float loudest = 0.0f;
            for (int cb = 0; cb < 200; ++cb) {
                engine_output_callback_f32(*h.state, out.data(), kBuffer);
                for (float v : out) {
                    loudest = std::max(loudest, std::fabs(v));
                }
            }
            return loudest;
        });
        const bool returned = run.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
        busy.reset();
        ASSERT_TRUE(returned) << "the callback waited for the sink list";
        const float loudest = run.get();
        if (monitor) {
            EXPECT_EQ(loudest, 0.0f);
        } else {
            EXPECT_GT(loudest, 0.05f);
        }
        // Nothing was pushed while the list was held.
        for (auto& r : routes.rings) EXPECT_EQ(r->size(), 0u);
        EXPECT_FALSE(h.reports().empty());  // reports went on regardless
    }
}

}  // namespace
}  // namespace plumora
