// The device layer when the test sound server hangs or goes away and comes
// back: every call answers within the layer's wait, and the engine, its routes
// and the microphone play again once the server is back.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "engine/engine_start.hpp"
#include "engine/routing_thread.hpp"
#include "platform/pulse/pulse_devices.hpp"
#include "platform/pulse/pulse_texts.hpp"
#include "pulse_engine_support.hpp"
#include "pulse_test_support.hpp"
#include "support/status_text.hpp"
#include "support/virtual_audio/recording_emitter.hpp"

namespace plumora {
namespace {

using namespace std::chrono_literals;
using namespace plumora::testing;

// Stops the server for the life of the guard.
class StoppedServer {
  public:
    StoppedServer() : pid_(testing::server_pid()) { ::kill(pid_, SIGSTOP); }
    ~StoppedServer() { ::kill(pid_, SIGCONT); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

  private:
    int pid_;
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(PulseOutage, AStoppedServerIsAnsweredWithinTheWaitAndNamed) {
    PLUMORA_REQUIRE_PULSE();
    auto host = make_pulse_host();
    auto listed = host->devices();
    ASSERT_TRUE(listed.ok()) << listed.error();
    auto found = find_device_by_name(listed.value(), DeviceFilter::Output, "Stream Out");
    ASSERT_TRUE(found);
    AudioDevicePtr device = *found;
    StoppedServer stopped;
    // The layer's wait is a few seconds, libpulse's own 30 s: a call back
    // before 30 s was ended by the layer's. A bound just above the layer's
    // wait would measure how busy the machine is.
    static_assert(kServerWaitSeconds < 10);
    const auto limit = 30s;

    auto began = std::chrono::steady_clock::now();
    auto devices = host->devices();
    EXPECT_LT(std::chrono::steady_clock::now() - began, limit);
    ASSERT_FALSE(devices.ok());
    EXPECT_EQ(devices.error(), server_timeout_text());
    EXPECT_NE(devices.error().find("sound server (PulseAudio or PipeWire)"), std::string::npos);

    began = std::chrono::steady_clock::now();
    auto stream = device->build_output_stream(StreamConfig{2, 48000},
                                              OutputCallbackF32([](std::span<float>) {}), {});
    EXPECT_LT(std::chrono::steady_clock::now() - began, limit);
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error(), server_timeout_text());

    began = std::chrono::steady_clock::now();
    EXPECT_FALSE(host->default_output_device());
    EXPECT_LT(std::chrono::steady_clock::now() - began, limit);
}

// One outage: the server killed while the engine plays on the default sink
// and a Voice Chat route with the microphone, then started again.
class ServerRestart : public ::testing::Test {
  protected:
    void SetUp() override {
        PLUMORA_REQUIRE_PULSE();
        events = std::make_shared<RecordingEmitter>();
        context = AudioContext{events, make_pulse_host()};
        auto [sender, sinks] = spawn_routing_thread(context, Config{});
        routing = std::make_unique<RoutingRequestSender>(std::move(sender));
        auto [commands, receiver] = make_engine_command_channel();
        engine = std::make_unique<EngineCommandSender>(std::move(commands));
        auto stream = start_audio_engine(std::move(receiver), context, sinks);
        ASSERT_TRUE(stream) << stream.error();
        output = std::move(stream).value();
        engine->send(EngineCommand::SetTransportFade{0.0, 0.0});
        ASSERT_EQ(
            error_of(request_routing(*routing, Config{"CABLE Input", "", "Test Microphone", ""})),
            std::nullopt);
        // A 1 kHz tone into what the microphone hears (it comes back after
        // each outage too, and tells nobody).
        auto tone = testing::play_microphone_tone();
        ASSERT_TRUE(tone.ok()) << tone.error();
        mic_feed = std::move(tone).value();
    }
    void TearDown() override {
        if (routing) (void)request_routing(*routing, Config{});
        output.reset();
        mic_feed.reset();
    }

    // Kills the server and starts it again; gives false when it did not end.
    static bool restart_server() {
        const int pid = testing::server_pid();
        if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
        if (!wait_for([&] { return testing::process_gone(pid); })) return false;
        testing::start_server();
        return true;
    }

    // True once both the default sink and the Voice Chat sink play the
    // engine's 440 Hz tone, and Voice Chat the microphone's 1 kHz as well.
    static bool heard_again() {
        PipeCapture speakers(sink_fifo("default_speakers"));
        PipeCapture voice(sink_fifo("cable_input"));
        std::this_thread::sleep_for(300ms);
        speakers.stop();
        voice.stop();
        return tone_level(speakers.samples(), 440) > 0.05 &&
               tone_level(voice.samples(), 440) > 0.05 && tone_level(voice.samples(), 1000) > 0.02;
    }

    std::shared_ptr<RecordingEmitter> events;
    AudioContext context;
    std::unique_ptr<RoutingRequestSender> routing;
    std::unique_ptr<EngineCommandSender> engine;
    AudioStreamPtr output;
    std::unique_ptr<testing::MicrophoneFeed> mic_feed;
};

TEST_F(ServerRestart, SoundComesBackAfterEachOutageWithNothingLeft) {
    // The waits below are for conditions, never for a time: a loaded machine
    // only makes them longer.
    const auto generous = std::chrono::milliseconds(30000);
    ASSERT_TRUE(engine->send(EngineCommand::Play{tone_voice(440, 0.5f, 8.0, "before"), true, 0.0}));
    ASSERT_TRUE(wait_for(heard_again, generous)) << what_the_test_microphone_hears(*context.host);
    const std::size_t descriptors = testing::proc_entries("fd");
    const std::size_t threads = testing::proc_entries("task");

    const std::string gone = quoted(server_gone_text());
    const std::string back = quoted(server_back_text());
    auto errors_after = [&](std::size_t count, bool last_back) {
        return [&, count, last_back] {
            auto errors = events->payloads("audio-error");
            return errors.size() > count && (!last_back || errors.back() == back);
        };
    };
    for (int outage = 1; outage <= 10; ++outage) {
        SCOPED_TRACE("outage " + std::to_string(outage));
        const std::size_t before = events->payloads("audio-error").size();
        ASSERT_TRUE(restart_server());
        // Word that the server went away.
        ASSERT_TRUE(wait_for(errors_after(before, false), generous));
        // A play while the server is away is taken by the mixer at once (it
        // runs on the layer's clock) and shows as playing.
        const std::string id = "during" + std::to_string(outage);
        ASSERT_TRUE(engine->send(EngineCommand::Play{tone_voice(440, 0.5f, 8.0, id), true, 0.0}));
        ASSERT_TRUE(wait_for(
            [&] {
                auto playback = events->payloads("playback");
                return !playback.empty() && playback.back().find(id) != std::string::npos;
            },
            generous));
        // Word that sound is back, and it is heard everywhere.
        ASSERT_TRUE(wait_for(errors_after(before + 1, true), generous));
        ASSERT_TRUE(wait_for(heard_again, generous))
            << what_the_test_microphone_hears(*context.host);
    }
    // Every stream is back (all are heard), so the last word is that sound is.
    ASSERT_TRUE(wait_for(errors_after(0, true), generous));
    // The three streams tell one word for the host, never one each: the words
    // alternate, the server gone and back. A stream that a busy machine let
    // find the server gone only after another had found it back tells that
    // outage once more, so an outage has at least one pair and at most one
    // for each stream.
    const auto errors = events->payloads("audio-error");
    EXPECT_GE(errors.size(), 2u * 10);
    EXPECT_LE(errors.size(), 2u * 3 * 10);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i], i % 2 == 0 ? gone : back) << i;
    }
    EXPECT_LE(testing::proc_entries("fd"), descriptors);
    EXPECT_LE(testing::proc_entries("task"), threads);
}

}  // namespace
}  // namespace plumora
