// The engine and the routing thread on the private test sound server: what
// each sink plays is read exactly from its pipe.

#include <gtest/gtest.h>
#include <pulse/def.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <optional>
#include <thread>

#include "audio_device/device_layer.hpp"
#include "base/result.hpp"
#include "engine/engine_start.hpp"
#include "engine/event_emitter.hpp"
#include "engine/routing_thread.hpp"
#include "library/records.hpp"
#include "mixer/engine_channels.hpp"
#include "platform/pulse/pulse_devices.hpp"
#include "platform/pulse/pulse_devices_internal.hpp"
#include "pulse_engine_support.hpp"
#include "pulse_test_support.hpp"
#include "support/status_text.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_audio/recording_emitter.hpp"
#include "support/virtual_audio/virtual_devices.hpp"
#include "voice/voice.hpp"

namespace plumora {
namespace {

using namespace std::chrono_literals;
using namespace plumora::testing;

// The names of the program's streams on the server of one kind
// ("sink-inputs" or "source-outputs"), sorted, one a line.
std::string stream_names(const std::string& kind) {
    return run_command(
        "pactl list " + kind +
        " | sed -n 's/^[[:space:]]*media.name = \"\\(.*\\)\"$/\\1/p' | grep '^Plumora' | sort");
}

// One engine and one routing thread for the whole suite, as in the program:
// the engine thread never lets go of its stream.
class PulseEngine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!testing::pulse_dir()) return;
        events = std::make_shared<RecordingEmitter>();
        context = AudioContext{events, make_pulse_host()};
        auto [sender, sinks] = spawn_routing_thread(context, Config{});
        routing = new RoutingRequestSender(std::move(sender));
        engine = new EngineCommandSender(spawn_audio_engine_thread(context, sinks));
        engine->send(EngineCommand::SetTransportFade{0.0, 0.0});
    }
    void SetUp() override { PLUMORA_REQUIRE_PULSE(); }

    // Plays a 440 Hz tone at 0.5 for `seconds` and captures the named sinks
    // until each one but the `silent` ones has had `listen` of audio that
    // holds the tone: on a busy machine one route may start well after
    // another, and a route that carries the microphone sounds before the
    // tone reaches it. What each such sink gives is that window, the first
    // in which it held the tone; a silent sink gives all it played.
    static std::vector<std::vector<float>> play_and_capture(
        const std::vector<std::string>& sinks, double seconds, std::chrono::milliseconds listen,
        const std::vector<std::string>& silent = {}) {
        // Whatever played before is gone from every sink first.
        engine->send(EngineCommand::StopAll{});
        {
            std::vector<std::unique_ptr<PipeCapture>> before;
            for (const auto& s : sinks)
                before.push_back(std::make_unique<PipeCapture>(sink_fifo(s), pipe_format(s)));
            EXPECT_TRUE(testing::eventually([&] {
                return std::all_of(before.begin(), before.end(), [](auto& c) {
                    const std::size_t tail = 2 * 9600;  // 200 ms
                    auto s = c->samples();
                    if (s.size() < tail) return false;
                    s.erase(s.begin(), s.end() - tail);
                    return tone_level(s, 440) < 0.01;
                });
            })) << "the last tone did not stop";
        }
        std::vector<std::unique_ptr<PipeCapture>> captures;
        for (const auto& s : sinks)
            captures.push_back(std::make_unique<PipeCapture>(sink_fifo(s), pipe_format(s)));
        Voice voice = tone_voice(440, 0.5f, seconds);
        EXPECT_TRUE(engine->send(EngineCommand::Play{std::move(voice), true, 0.0}));
        const std::size_t want = static_cast<std::size_t>(listen.count()) * 48 * 2;
        std::vector<std::optional<std::vector<float>>> heard(sinks.size());
        EXPECT_TRUE(testing::eventually([&] {
            bool all = true;
            for (std::size_t i = 0; i < captures.size(); ++i) {
                if (std::find(silent.begin(), silent.end(), sinks[i]) != silent.end()) {
                    all = all && captures[i]->size() >= want;
                    continue;
                }
                if (heard[i]) continue;
                std::vector<float> s = captures[i]->samples();
                if (s.size() >= want) {
                    s.erase(s.begin(), s.end() - static_cast<std::ptrdiff_t>(want));
                    if (tone_level(s, 440) > 0.05) {
                        heard[i] = std::move(s);
                        continue;
                    }
                }
                all = false;
            }
            return all;
        })) << "the tone was not heard for "
            << listen.count() << " ms on every sink that should have it";
        std::vector<std::vector<float>> out;
        for (std::size_t i = 0; i < captures.size(); ++i) {
            captures[i]->stop();
            out.push_back(heard[i] ? std::move(*heard[i]) : captures[i]->samples());
        }
        engine->send(EngineCommand::StopAll{});
        return out;
    }

    // The test sinks named after a sample format play in it.
    static PipeFormat pipe_format(const std::string& sink) {
        if (sink.starts_with("s16_")) return PipeFormat::S16;
        if (sink.starts_with("s24_")) return PipeFormat::S24;
        if (sink.starts_with("s32_")) return PipeFormat::S32;
        return PipeFormat::F32;
    }

    static inline std::shared_ptr<RecordingEmitter> events;
    static inline AudioContext context;
    static inline RoutingRequestSender* routing = nullptr;
    static inline EngineCommandSender* engine = nullptr;
};

TEST_F(PulseEngine, ATonePlayedThroughTheEngineReachesTheDefaultSink) {
    auto captured = play_and_capture({"default_speakers"}, 1.0, 700ms);
    const auto& out = captured[0];
    ASSERT_GT(out.size(), 2u * 9600);
    // 0.5 at the volume of 0.7 is 0.35; underruns on a busy machine cost level.
    EXPECT_GT(tone_level(out, 440), 0.05);
    EXPECT_LT(tone_level(out, 440), 0.37);
    EXPECT_LT(tone_level(out, 1000), 0.01);
    EXPECT_TRUE(events->payloads("audio-error").empty());
    EXPECT_FALSE(events->payloads("playback").empty());
}

// Sound cards and USB DACs mostly report s16le, s24le or s32le: the engine
// plays on a default sink of each at the right level, through the server's
// conversion.
// Nothing playing, the mixer's stream and a route's stream rest (they write
// nothing and the server asks them for nothing); the next sound wakes both
// and starts at its first sample on each, nothing of it lost or late-joined.
TEST_F(PulseEngine, AfterRestingTheNextSoundStartsAtItsFirstSample) {
    engine->send(EngineCommand::StopAll{});
    auto sinks = std::make_shared<RouteSinks>();
    auto [sender, receiver] = make_engine_command_channel();
    Result<AudioStreamPtr> own = start_audio_engine(std::move(receiver), context, sinks);
    ASSERT_TRUE(own) << own.error();
    RoutingStreams routes;
    ASSERT_EQ(
        error_of(apply_routing(48000, context, routes, *sinks, Config{"", "Stream Out", "", ""})),
        std::nullopt);
    ASSERT_EQ(routes.size(), 1u);
    sender.send(EngineCommand::SetTransportFade{0.0, 0.0});
    auto resting = [](AudioStream& s) {
        std::optional<PulseStreamTiming> t = pulse_stream_timing(s);
        return t && t->resting;
    };
    ASSERT_TRUE(testing::eventually([&] { return resting(**own) && resting(*routes[0]); }))
        << "the streams did not rest";

    PipeCapture speakers(sink_fifo("default_speakers"));
    PipeCapture obs(sink_fifo("stream_out"));
    constexpr double kHz = 440.0;
    constexpr float kLevel = 0.5f;
    ASSERT_TRUE(sender.send(EngineCommand::Play{tone_voice(kHz, kLevel, 3.0), true, 0.0}));
    const std::size_t want = 2 * 9600;  // 200 ms of sound
    // Seen awake while the sound plays: once it has ended the stream may
    // rest again, which a starved machine can reach before the capture is in.
    bool woke = false;
    ASSERT_TRUE(testing::eventually([&] {
        woke = woke || !resting(**own);
        return speakers.sound_size() >= want && obs.sound_size() >= want;
    })) << "the sound was not heard";
    speakers.stop();
    obs.stop();
    // The tone's first sample is 0: the first one heard is its second. A
    // stream that a starved machine runs too late makes the server play
    // silence until it catches up; the sound goes on after that silence with
    // nothing of it lost, so silent frames are passed over (the tone holds
    // no exact zero in its first 10 ms).
    for (auto [samples, gain] :
         {std::pair{speakers.samples(), 0.7f}, std::pair{obs.samples(), 1.0f}}) {
        std::vector<float> heard;  // left channel of the frames that sound
        std::size_t silent = 0;
        for (std::size_t f = 0; f + 1 < samples.size() && heard.size() < 480; f += 2) {
            if (samples[f] == 0.0f && samples[f + 1] == 0.0f) {
                silent += !heard.empty();
                continue;
            }
            heard.push_back(samples[f]);
        }
        ASSERT_EQ(heard.size(), 480u) << "less than 10 ms of the tone was heard";
        for (std::size_t i = 0; i < 480; ++i) {  // its first 10 ms
            const float expected =
                gain * kLevel *
                static_cast<float>(std::sin(2 * M_PI * kHz * static_cast<double>(i + 1) / 48000.0));
            ASSERT_NEAR(heard[i], expected, 1e-4f) << "frame " << i << ", gain " << gain << ", "
                                                   << silent << " silent frames among them";
        }
    }
    EXPECT_TRUE(woke);
    sender.send(EngineCommand::StopAll{});
    routes.clear();
}

TEST_F(PulseEngine, TheEnginePlaysOnADefaultSinkOfEachIntegerFormat) {
    using testing::PipeFormat;
    struct Case {
        const char* sink;
        PipeFormat format;
    };
    for (Case c : {Case{"s16_speakers", PipeFormat::S16}, Case{"s24_speakers", PipeFormat::S24},
                   Case{"s32_speakers", PipeFormat::S32}}) {
        SCOPED_TRACE(c.sink);
        testing::run_command(std::string("pactl set-default-sink ") + c.sink);
        auto [sender, receiver] = make_engine_command_channel();
        Result<AudioStreamPtr> stream =
            start_audio_engine(std::move(receiver), context, std::make_shared<RouteSinks>());
        testing::run_command("pactl set-default-sink default_speakers");
        ASSERT_TRUE(stream) << stream.error();
        sender.send(EngineCommand::SetTransportFade{0.0, 0.0});
        PipeCapture capture(sink_fifo(c.sink), c.format);
        ASSERT_TRUE(capture.ok());
        ASSERT_TRUE(sender.send(EngineCommand::Play{tone_voice(440, 0.5f, 1.5), true, 0.0}));
        // Half a second of the 1.5 s tone, however late a busy machine hands it over.
        EXPECT_TRUE(testing::eventually([&] { return capture.sound_size() >= 2u * 24000; }))
            << "the tone was not heard for 500 ms";
        capture.stop();
        stream.value().reset();
        const std::vector<float> out = capture.samples();
        ASSERT_GT(out.size(), 2u * 9600);
        // 0.5 at the volume of 0.7.
        EXPECT_NEAR(tone_level(out, 440), 0.35, 0.04);
        EXPECT_LT(tone_level(out, 1000), 0.01);
    }
    EXPECT_TRUE(events->payloads("audio-error").empty());
}

TEST_F(PulseEngine, RoutedVoiceObsAndMonitorWithTheMicrophoneOnVoiceChatOnly) {
    // The microphone hears a 1 kHz tone.
    auto tone = testing::play_microphone_tone();
    ASSERT_TRUE(tone.ok()) << tone.error();

    ASSERT_EQ(error_of(request_routing(*routing, Config{"CABLE Input", "Stream Out",
                                                        "Test Microphone", "Monitor Speakers"})),
              std::nullopt);
    // The desktop's mixer tells each stream's role by its name.
    EXPECT_EQ(stream_names("sink-inputs"),
              "Plumora monitor\nPlumora output\nPlumora stream\nPlumora voice chat");
    EXPECT_EQ(stream_names("source-outputs"), "Plumora microphone");
    auto captured =
        play_and_capture({"default_speakers", "cable_input", "stream_out", "monitor_speakers"}, 3.0,
                         1000ms, {"default_speakers"});
    const auto& speakers = captured[0];
    const auto& voice = captured[1];
    const auto& obs = captured[2];
    const auto& monitor = captured[3];
    for (const auto* c : {&speakers, &voice, &obs, &monitor}) {
        ASSERT_GT(c->size(), 2u * 9600);
        if (std::getenv("PLUMORA_DEBUG")) {
            std::size_t zeros = 0, runs = 0;
            bool in = false;
            for (std::size_t i = 0; i < c->size(); i += 2) {
                bool z = (*c)[i] == 0.0f;
                zeros += z;
                if (z && !in) ++runs;
                in = z;
            }
            std::fprintf(stderr, "frames %zu zero %zu runs %zu\n", c->size() / 2, zeros, runs);
        }
    }
    EXPECT_TRUE(std::all_of(speakers.begin(), speakers.end(), [](float v) { return v == 0.0f; }))
        << "a routed monitor replaces the default output";
    // The tone (0.5 unscaled on Voice Chat and OBS, times the volume on the
    // monitor) reaches all three; the microphone (0.25) only Voice Chat. A busy
    // machine's underruns cost level, so presence is what is checked.
    EXPECT_GT(tone_level(voice, 440), 0.05);
    EXPECT_GT(tone_level(voice, 1000), 0.02) << what_the_test_microphone_hears(*context.host);
    EXPECT_GT(tone_level(obs, 440), 0.05);
    EXPECT_LT(tone_level(obs, 1000), 0.01);
    EXPECT_GT(tone_level(monitor, 440), 0.05);
    EXPECT_LT(tone_level(monitor, 440), 0.37);
    EXPECT_LT(tone_level(monitor, 1000), 0.01);

    // A sink and a microphone in s32le, the formats most sound cards report,
    // route like any other: the server converts the streams' floats.
    ASSERT_EQ(error_of(request_routing(*routing,
                                       Config{"S32 Speakers", "Stream Out", "S32 Microphone", ""})),
              std::nullopt);
    auto again = play_and_capture({"stream_out", "s32_speakers"}, 3.0, 700ms);
    EXPECT_GT(tone_level(again[0], 440), 0.05);
    const auto& s32 = again[1];
    ASSERT_GT(s32.size(), 2u * 9600);
    EXPECT_GT(tone_level(s32, 440), 0.05);
    EXPECT_LT(tone_level(s32, 440), 0.52);
    EXPECT_GT(tone_level(s32, 1000), 0.02) << what_the_test_microphone_hears(*context.host);
    EXPECT_LT(tone_level(s32, 1000), 0.27);

    ASSERT_EQ(error_of(request_routing(*routing, Config{})), std::nullopt);
    EXPECT_TRUE(events->payloads("audio-error").empty());
}

// A USB or Bluetooth headset unplugged and plugged in again: the route on it
// is told gone and back, once each, and plays there again by itself.
TEST_F(PulseEngine, ARoutedSinkUnloadedIsToldByNameWhileTheRestPlaysAndIsUsedAgainWhenBack) {
    const std::string fifo = testing::pulse_dir().value() + "/unplug_me.fifo";
    const std::string args =
        "module-pipe-sink sink_name=unplug_me file=" + fifo +
        " format=float32le rate=48000 channels=2 use_system_clock_for_timing=yes"
        " sink_properties=device.description=UnplugMe";
    std::string module = testing::load_module(args);
    ASSERT_TRUE(!module.empty() && std::all_of(module.begin(), module.end(), ::isdigit)) << module;
    ASSERT_EQ(error_of(request_routing(*routing, Config{"CABLE Input", "UnplugMe", "", ""})),
              std::nullopt);
    const std::size_t errors_before = events->payloads("audio-error").size();

    PipeCapture voice(sink_fifo("cable_input"));
    // Long enough to outlast a slow loss report; stopped at the end.
    ASSERT_TRUE(engine->send(EngineCommand::Play{tone_voice(440, 0.5f, 30.0), true, 0.0}));
    // The tone plays on both routes before one of them goes.
    ASSERT_TRUE(testing::eventually([&] { return voice.sound_size() >= 2 * 4800; }));
    testing::unload_module(module);
    ASSERT_TRUE(events->wait_for("audio-error", errors_before + 1));
    const auto errors = events->payloads("audio-error");
    EXPECT_EQ(errors.back(), R"("The device \"UnplugMe\" was removed.")");
    // The Voice Chat route keeps playing after the loss.
    const std::size_t at_loss = voice.size();
    ASSERT_TRUE(testing::eventually([&] { return voice.size() > at_loss + 2 * 14400; }));
    voice.stop();
    std::vector<float> after = voice.samples();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(at_loss));
    EXPECT_GT(tone_level(after, 440), 0.05);
    EXPECT_EQ(events->payloads("audio-error").size(), errors_before + 1);

    module = testing::load_module(args);
    ASSERT_TRUE(!module.empty() && std::all_of(module.begin(), module.end(), ::isdigit)) << module;
    PipeCapture back(fifo);
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(events->wait_for("audio-error", errors_before + 2));
    EXPECT_EQ(events->payloads("audio-error").back(),
              R"("The device \"UnplugMe\" is back: sound plays there again.")");
    ASSERT_TRUE(testing::eventually([&] { return back.sound_size() >= 2 * 9600; }))
        << "the tone was not heard on the device once it was back";
    back.stop();
    EXPECT_GT(tone_level(back.samples_from_sound(), 440), 0.05);
    EXPECT_EQ(events->payloads("audio-error").size(), errors_before + 2);
    EXPECT_EQ(error_of(request_routing(*routing, Config{})), std::nullopt);
    testing::unload_module(module);
    engine->send(EngineCommand::StopAll{});
}

}  // namespace
}  // namespace plumora
