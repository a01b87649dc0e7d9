// The engine and the routing thread on the private test sound server: what
// each sink plays is read exactly from its pipe.

#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/error.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <thread>

#include "audio_device/device_layer.hpp"
#include "audio_engine/engine_start.hpp"
#include "audio_events/event_emitter.hpp"
#include "base/result.hpp"
#include "library/records.hpp"
#include "mixer/engine_channels.hpp"
#include "platform/pulse/pulse_devices.hpp"
#include "pulse_test_support.hpp"
#include "routing_thread/routing_thread.hpp"
#include "support/status_text.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_audio/recording_emitter.hpp"
#include "support/virtual_audio/virtual_devices.hpp"
#include "voice/voice.hpp"

namespace plumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PipeCapture;
using testing::sink_fifo;

// Amplitude of the `hz` component of the left channel of `stereo` (Goertzel).
// A busy machine makes streams underrun, which cuts the capture into pieces
// of sound between stretches of exact silence: each piece of at least 40 ms
// is measured on its own and the median counts.
double tone_level(const std::vector<float>& stereo, double hz) {
    const std::size_t frames = stereo.size() / 2;
    auto level = [&](std::size_t from, std::size_t to) {
        std::complex<double> sum = 0;
        for (std::size_t i = from; i < to; ++i) {
            double angle = -2 * M_PI * hz * static_cast<double>(i - from) / 48000.0;
            sum += static_cast<double>(stereo[2 * i]) * std::polar(1.0, angle);
        }
        return 2 * std::abs(sum) / static_cast<double>(to - from);
    };
    std::vector<double> levels;
    auto close = [&](std::size_t from, std::size_t to) {
        if (to > from && to - from >= 1920) levels.push_back(level(from, to));
    };
    std::size_t start = 0, zeros = 0;
    bool in_sound = false;
    for (std::size_t i = 0; i < frames; ++i) {
        bool silent = stereo[2 * i] == 0.0f && stereo[2 * i + 1] == 0.0f;
        if (!silent) {
            if (!in_sound) start = i;
            in_sound = true;
            zeros = 0;
        } else if (in_sound && ++zeros == 8) {
            close(start, i + 1 - zeros);
            in_sound = false;
        }
    }
    if (in_sound) close(start, frames - zeros);
    if (levels.empty()) return 0.0;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

Voice tone_voice(double hz, float amplitude, double seconds) {
    const std::size_t frames = static_cast<std::size_t>(48000 * seconds);
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = samples[2 * i + 1] =
            amplitude *
            static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000.0));
    }
    const testing::TempDir dir("plumora-pulse-tone");
    const fs::path path = dir / "tone.wav";
    EXPECT_TRUE(write_float_wav(path, 48000, 2, samples).ok());
    Sound sound;
    sound.id = "tone";
    sound.duration = seconds;
    sound.end = seconds;
    Result<Voice> voice = load_voice(path, sound);
    EXPECT_TRUE(voice) << voice.error();
    return std::move(voice).value();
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
    // for `listen`.
    static std::vector<std::vector<float>> play_and_capture(const std::vector<std::string>& sinks,
                                                            double seconds,
                                                            std::chrono::milliseconds listen) {
        // Whatever played before is gone from every sink first.
        engine->send(EngineCommand::StopAll{});
        std::this_thread::sleep_for(150ms);
        std::vector<std::unique_ptr<PipeCapture>> captures;
        for (const auto& s : sinks) captures.push_back(std::make_unique<PipeCapture>(sink_fifo(s)));
        Voice voice = tone_voice(440, 0.5f, seconds);
        EXPECT_TRUE(engine->send(EngineCommand::Play{std::move(voice), true, 0.0}));
        std::this_thread::sleep_for(listen);
        std::vector<std::vector<float>> out;
        for (auto& c : captures) {
            c->stop();
            out.push_back(c->samples());
        }
        return out;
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

TEST_F(PulseEngine, RoutedVoiceObsAndMonitorWithTheMicrophoneOnVoiceChatOnly) {
    // The microphone hears a 1 kHz tone.
    auto feed =
        find_device_by_name(context.host->devices().value(), DeviceFilter::Output, "Mic Feed");
    ASSERT_TRUE(feed);
    auto phase = std::make_shared<double>(0.0);
    auto tone = (*feed)->build_output_stream(
        StreamConfig{2, 48000}, OutputCallbackF32([phase](std::span<float> b) {
            for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
                b[i] = b[i + 1] = 0.25f * static_cast<float>(std::sin(*phase));
                *phase += 2 * M_PI * 1000.0 / 48000.0;
            }
        }),
        {});
    ASSERT_TRUE(tone.ok()) << tone.error();
    ASSERT_TRUE(tone.value()->start().ok());

    ASSERT_EQ(error_of(request_routing(*routing, Config{"CABLE Input", "Stream Out",
                                                        "Test Microphone", "Monitor Speakers"})),
              std::nullopt);
    auto captured = play_and_capture(
        {"default_speakers", "cable_input", "stream_out", "monitor_speakers"}, 1.5, 1000ms);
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
    EXPECT_GT(tone_level(voice, 1000), 0.02);
    EXPECT_GT(tone_level(obs, 440), 0.05);
    EXPECT_LT(tone_level(obs, 1000), 0.01);
    EXPECT_GT(tone_level(monitor, 440), 0.05);
    EXPECT_LT(tone_level(monitor, 440), 0.37);
    EXPECT_LT(tone_level(monitor, 1000), 0.01);

    // A sink whose format the engine does not take fails the request and
    // changes nothing.
    EXPECT_EQ(error_of(request_routing(*routing, Config{"CABLE Input", "S32 Speakers", "", ""})),
              "Unsupported output format: I32");
    auto again = play_and_capture({"default_speakers", "stream_out"}, 1.0, 700ms);
    EXPECT_TRUE(std::all_of(again[0].begin(), again[0].end(), [](float v) { return v == 0.0f; }));
    EXPECT_GT(tone_level(again[1], 440), 0.05);

    ASSERT_EQ(error_of(request_routing(*routing, Config{})), std::nullopt);
    EXPECT_TRUE(events->payloads("audio-error").empty());
}

TEST_F(PulseEngine, UnloadingARoutedSinkReportsTheServersTextWhileTheRestPlays) {
    const std::string fifo = testing::pulse_dir().value() + "/unplug_me.fifo";
    std::string module = testing::load_module(
        "module-pipe-sink sink_name=unplug_me file=" + fifo +
        " format=float32le rate=48000 channels=2 use_system_clock_for_timing=yes"
        " sink_properties=device.description=UnplugMe");
    ASSERT_TRUE(!module.empty() && std::all_of(module.begin(), module.end(), ::isdigit)) << module;
    ASSERT_EQ(error_of(request_routing(*routing, Config{"CABLE Input", "UnplugMe", "", ""})),
              std::nullopt);
    const std::size_t errors_before = events->payloads("audio-error").size();

    PipeCapture voice(sink_fifo("cable_input"));
    ASSERT_TRUE(engine->send(EngineCommand::Play{tone_voice(440, 0.5f, 3.0), true, 0.0}));
    std::this_thread::sleep_for(400ms);
    testing::unload_module(module);
    ASSERT_TRUE(events->wait_for("audio-error", errors_before + 1));
    const auto errors = events->payloads("audio-error");
    EXPECT_EQ(errors.back(), std::string("\"") + pa_strerror(PA_ERR_KILLED) + "\"");
    // The Voice Chat route keeps playing after the loss.
    const std::size_t at_loss = voice.samples().size();
    std::this_thread::sleep_for(600ms);
    voice.stop();
    std::vector<float> after = voice.samples();
    ASSERT_GT(after.size(), at_loss + 2 * 9600);
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(at_loss));
    EXPECT_GT(tone_level(after, 440), 0.05);
    EXPECT_EQ(events->payloads("audio-error").size(), errors_before + 1);
    EXPECT_EQ(error_of(request_routing(*routing, Config{})), std::nullopt);
    engine->send(EngineCommand::StopAll{});
}

}  // namespace
}  // namespace plumora
