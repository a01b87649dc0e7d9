/*
 * Starts the audio engine over a VirtualAudioHost described in JSON and checks its output. Engine
 * builds the host and an AudioContext whose events land in a RecordingEmitter, and constant_voice
 * makes a one-second test sound. Each test sends EngineCommands, advances the virtual clock and
 * reads back the samples each device recorded. Cases cover start failures, commands queued before
 * the stream opens, the buffer the mixer's stream requests, a device lost during play, and the
 * full path through a monitor route with a looping microphone.
 */
#include "engine/engine_start.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "audio_device/device_layer.hpp"
#include "base/result.hpp"
#include "engine/event_emitter.hpp"
#include "engine/routing_thread.hpp"
#include "frames/route_streams.hpp"
#include "library/records.hpp"
#include "mixer/engine_channels.hpp"
#include "support/eventually.hpp"
#include "support/recording_devices.hpp"
#include "support/status_text.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_audio/recording_emitter.hpp"
#include "support/virtual_audio/virtual_devices.hpp"
#include "voice/voice.hpp"

namespace plumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Engine {
    explicit Engine(const std::string& json) {
        // Both the spec parse and host creation are taken with value(), so each test's JSON must
        // describe a host that builds.
        host = VirtualAudioHost::create(parse_virtual_host_spec(json).value()).value();
        context = AudioContext{events, host};
    }
    // Waits until the engine thread has the default output's stream running.
    bool wait_started(const std::string& device = "Speakers") {
        // Polls until exactly one stream has started on the device.
        return testing::eventually([&] { return host->started_streams(device) == 1; });
    }
    std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
    std::shared_ptr<VirtualAudioHost> host;
    AudioContext context;
};

// A sound whose every sample is `value`, one second at 48000 Hz.
Voice constant_voice(float value, const std::string& id = "s1") {
    const testing::TempDir dir("plumora-engine");
    const fs::path path = dir / "sound.wav";
    // 2 × 48000 samples make one second of interleaved stereo at 48000 Hz, matching the duration
    // and end of 1.0 set below.
    EXPECT_TRUE(write_float_wav(path, 48000, 2, std::vector<float>(2 * 48000, value)).ok());
    Sound sound;
    sound.id = id;
    sound.duration = 1.0;
    sound.end = 1.0;
    Result<Voice> voice = load_voice(path, sound);
    EXPECT_TRUE(voice) << voice.error();
    return std::move(voice).value();
}

TEST(EngineStart, StartFailuresGoToStandardErrorAndThePages) {
    // Each pair holds a host spec and the single message expected on stderr and as the audio-error
    // payload. Missing or non-default devices, unsupported formats, and failures at config, build
    // or start all end the same way.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"devices": [{"name": "Out"}]})", "No audio output device."},
        {R"({"devices": []})", "No audio output device."},
        {R"({"devices": [{"name": "Speakers", "default": true, "format": "I32"}]})",
         "Unsupported output format: I32"},
        {R"({"devices": [{"name": "Speakers", "default": true, "format": "F64"}]})",
         "Unsupported output format: F64"},
        {R"({"devices": [{"name": "Speakers", "default": true, "config_error": "No configuration."}]})",
         "No configuration."},
        {R"({"devices": [{"name": "Speakers", "default": true, "build_error": "The device is busy."}]})",
         "The device is busy."},
        {R"({"devices": [{"name": "Speakers", "default": true, "start_error": "Could not start."}]})",
         "Could not start."},
    };
    for (auto [json, message] : cases) {
        SCOPED_TRACE(message);
        Engine e(json);
        ::testing::internal::CaptureStderr();
        EngineCommandSender sender =
            spawn_audio_engine_thread(e.context, std::make_shared<RouteSinks>());
        // Once one audio-error has arrived, stderr holds its text plus a newline, and the payload
        // is that text as a JSON string.
        ASSERT_TRUE(e.events->wait_for("audio-error", 1));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(message) + "\n");
        EXPECT_EQ(e.events->payloads("audio-error"),
                  std::vector<std::string>{"\"" + std::string(message) + "\""});
        // The receiving end is gone by then: every send fails.
        EXPECT_FALSE(sender.send(EngineCommand::StopAll{}));
        // No stream is left running and no playback event was sent.
        EXPECT_EQ(e.host->live_streams("Speakers"), 0u);
        EXPECT_TRUE(e.events->payloads("playback").empty());
    }
}

// Commands sent before the device is open wait for the first callback: the
// transport fades arrive before the first sound plays. Each format gets its
// mixer variant.
TEST(EngineStart, TheFirstCallbackAppliesTheQueuedFades) {
    // The sound is 0.5 and the output reads 0.35. The integer formats store this as 11468 (0.35 ×
    // 32768 = 11468.8, truncated), which the host reads back divided by 32768.
    const std::pair<const char*, float> formats[] = {
        {"F32", 0.35f},
        {"I16", 11468.0f / 32768.0f},  // 0.35 × 32768, truncated
        {"U16", 11468.0f / 32768.0f},
    };
    for (auto [format, first] : formats) {
        SCOPED_TRACE(format);
        Engine e(std::string(R"({"devices": [{"name": "Speakers", "default": true, "format": ")") +
                 format + "\"}]}");
        EngineCommandSender sender =
            spawn_audio_engine_thread(e.context, std::make_shared<RouteSinks>());
        // Sent before the device opens: a zero fade queued ahead of Play means the first callback
        // plays at full level from its first sample.
        ASSERT_TRUE(sender.send(EngineCommand::SetTransportFade{0.0, 0.0}));
        ASSERT_TRUE(sender.send(EngineCommand::Play{constant_voice(0.5f), true, 0.0}));
        ASSERT_TRUE(e.wait_started());
        // 480 stereo frames give 960 samples. The first, second and last are equal, so no ramp was
        // applied.
        e.host->advance(480);
        std::vector<float> out = e.host->recording("Speakers");
        ASSERT_EQ(out.size(), 960u);
        EXPECT_EQ(out[0], first) << "no fade-in: the saved fades were in force";
        EXPECT_EQ(out[1], first);
        EXPECT_EQ(out[959], first);
        ASSERT_TRUE(e.events->wait_for("playback", 1));
        // Only the leading part of the first playback payload is compared, up to the start of s1's
        // entry.
        EXPECT_EQ(e.events->payloads("playback").front().rfind(R"([false,["s1"],null,["s1",)", 0),
                  0u)
            << e.events->payloads("playback").front();
        EXPECT_TRUE(e.events->payloads("audio-error").empty());
    }
}

// Nothing stands in front of the mixer's stream: it keeps the layer's
// default buffer, whatever the routes ask for theirs, and rests while nothing
// plays.
TEST(EngineStart, TheMixersStreamKeepsTheDefaultBuffer) {
    Engine e(R"({"devices": [{"name": "Speakers", "default": true, "rate": 44100,
                               "channels": 1, "format": "I16"}]})");
    auto recording = std::make_shared<RecordingAudioHost>(e.host);
    auto [sender, receiver] = make_engine_command_channel();
    // Called directly with the receiver half, so the stream is built on this thread and returned.
    // The recording host logs the StreamConfig asked for: the device's 44100 Hz mono, with the
    // buffer left at StreamBuffer::Default.
    Result<AudioStreamPtr> stream = start_audio_engine(
        std::move(receiver), AudioContext{e.events, recording}, std::make_shared<RouteSinks>());
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(recording->built("Speakers"),
              (std::vector<RecordingAudioHost::Built>{
                  {true, StreamConfig{1, 44100, StreamBuffer::Default, "Plumora output"}, true}}));
}

TEST(EngineStart, AFailingOutputStreamReportsEachErrorAndStaysDown) {
    Engine e(R"({"devices": [{"name": "Speakers", "default": true}, {"name": "Other"}]})");
    EngineCommandSender sender =
        spawn_audio_engine_thread(e.context, std::make_shared<RouteSinks>());
    ASSERT_TRUE(e.wait_started());
    // Removing the default device makes its stream fail with the given text, which is reported
    // once as audio-error.
    e.host->remove_device("Speakers", "The device was unplugged.");
    ASSERT_TRUE(e.events->wait_for("audio-error", 1));
    EXPECT_EQ(e.events->payloads("audio-error"),
              std::vector<std::string>{"\"The device was unplugged.\""});
    // Playback does not move to another device.
    EXPECT_TRUE(sender.send(EngineCommand::Play{constant_voice(0.5f), true, 0.0}));
    e.host->advance(4800);
    // A Play is still accepted, but Other never gets a stream.
    EXPECT_EQ(e.host->live_streams("Other"), 0u);
}

// The whole road with a monitor route: the default output plays silence, the
// monitor device plays the mix times the volume, the Voice Chat device the
// mix unscaled plus the microphone.
TEST(EngineStart, WithAMonitorRouteTheDefaultOutputIsSilent) {
    const testing::TempDir dir("plumora-engine");
    const fs::path mic = dir / "mic.wav";
    ASSERT_TRUE(write_float_wav(mic, 48000, 1, std::vector<float>(48000, 0.125f)).ok());
    Engine e(R"({"devices": [{"name": "Speakers", "default": true}, {"name": "Monitor"},
        {"name": "CABLE Input"},
        {"name": "Mic", "output": false, "input": true, "channels": 1, "wav": ")" +
             mic.string() + R"(", "loop": true}]})");
    // Routing starts from a default Config and is then asked for CABLE Input, an empty second
    // field, Mic and Monitor. Its sinks go to the engine so the mix can reach those devices.
    auto [routing, sinks] = spawn_routing_thread(e.context, Config{});
    ASSERT_EQ(error_of(request_routing(routing, Config{"CABLE Input", "", "Mic", "Monitor"})),
              std::nullopt);
    EngineCommandSender sender = spawn_audio_engine_thread(e.context, sinks);
    ASSERT_TRUE(sender.send(EngineCommand::SetTransportFade{0.0, 0.0}));
    ASSERT_TRUE(sender.send(EngineCommand::Play{constant_voice(0.5f), true, 0.0}));
    ASSERT_TRUE(e.wait_started());
    // 24000 frames is half a second; the 48000 samples on Speakers show it is stereo.
    e.host->advance(24000);
    std::vector<float> speakers = e.host->recording("Speakers");
    std::vector<float> monitor = e.host->recording("Monitor");
    std::vector<float> voice = e.host->recording("CABLE Input");
    ASSERT_EQ(speakers.size(), 48000u);
    EXPECT_TRUE(std::all_of(speakers.begin(), speakers.end(), [](float v) { return v == 0.0f; }));
    // Index 2 × 20000 is the first channel of frame 20000. Monitor reads 0.35 from the 0.5 sound.
    // CABLE Input reads the unscaled 0.5 plus the mic's 0.125, which is 0.625 in both channels.
    EXPECT_EQ(monitor[2 * 20000], 0.35f);
    EXPECT_EQ(voice[2 * 20000], 0.625f);
    EXPECT_EQ(voice[2 * 20000 + 1], 0.625f);
}

}  // namespace
}  // namespace plumora
