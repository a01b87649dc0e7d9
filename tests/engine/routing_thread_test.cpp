/*
 * Drives apply_routing, the routing thread and the device-name helpers against a virtual audio
 * host built from a JSON device list, so each test can check which streams were built, started and
 * left running. The Fixture wires a recording event emitter and that host into an AudioContext. It
 * also keeps the RoutingStreams and RouteSinks that apply_routing replaces when a call succeeds
 * and leaves untouched when it fails. Configs name four devices in the order voice chat, OBS,
 * microphone, monitor, and an empty name means no route. The routing-thread tests go through
 * spawn_routing_thread and request_routing instead; their replies and audio-error events carry the
 * same error texts.
 */
#include "engine/routing_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "audio_device/device_layer.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"
#include "engine/event_emitter.hpp"
#include "engine/routing_thread_internal.hpp"
#include "frames/frame_ring.hpp"
#include "frames/route_streams.hpp"
#include "library/records.hpp"
#include "support/eventually.hpp"
#include "support/recording_devices.hpp"
#include "support/status_text.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_audio/recording_emitter.hpp"
#include "support/virtual_audio/virtual_devices.hpp"

namespace plumora {
namespace {

// Each entry sets one device's direction, default rate, channels and sample format, or a failure
// the virtual host reports. Together they cover a default output, an unsupported I32 output and
// F64 input, a build error, a config error, two outputs sharing the name Twin, unnamed devices, an
// input named Twin and an input flagged own_output. Entries without output or input keys are
// listed as outputs, as the device-name test shows.
constexpr const char* kDevices = R"({"devices": [
  {"name": "Speakers", "default": true, "rate": 48000, "channels": 2, "format": "F32"},
  {"name": "CABLE Input", "rate": 48000, "channels": 2, "format": "F32"},
  {"name": "Stream Out", "rate": 24000, "channels": 1, "format": "I16"},
  {"name": "Monitor Speakers", "rate": 96000, "channels": 6, "format": "U16"},
  {"name": "S32 Speakers", "format": "I32"},
  {"name": "Busy Out", "build_error": "The device is busy."},
  {"name": "Twin", "channels": 1},
  {"name": "Twin", "channels": 2},
  {"name": null},
  {"name": "Headset Mic", "output": false, "input": true, "rate": 48000, "channels": 1,
   "format": "I16"},
  {"name": "Wide Mic", "output": false, "input": true, "format": "F64"},
  {"name": "Odd Mic", "output": false, "input": true, "config_error": "The microphone is muted."},
  {"name": "Twin", "output": false, "input": true},
  {"name": "CABLE Output", "output": false, "input": true, "own_output": true},
  {"name": null, "output": false, "input": true}]})";

struct Fixture {
    // Both value() calls assume the spec parses and the host builds; a test that needs another
    // device set passes its own JSON.
    explicit Fixture(const std::string& json = kDevices) {
        host = VirtualAudioHost::create(parse_virtual_host_spec(json).value()).value();
        context = AudioContext{events, host};
    }
    // The default rate of 48000 is the engine rate that gives each route ring 4000 frames.
    Status apply(const Config& config, std::uint32_t rate = 48000) {
        return apply_routing(rate, context, streams, sinks, config);
    }
    std::vector<std::pair<std::uint64_t, bool>> sink_list() {
        // Takes the same mutex the audio path uses, so the snapshot of ring capacities and monitor
        // flags is consistent; for a full config the order is voice, OBS, monitor.
        std::lock_guard lock(sinks.mutex);
        std::vector<std::pair<std::uint64_t, bool>> out;
        for (auto& s : sinks.sinks) out.emplace_back(s.ring->max_len(), s.is_monitor);
        return out;
    }
    // How many streams run on each device, in the order of `names`.
    std::vector<std::size_t> live(std::initializer_list<const char*> names) {
        std::vector<std::size_t> out;
        for (const char* n : names) out.push_back(host->started_streams(n));
        return out;
    }

    // Records every event, so tests can wait for audio-error events and read their payloads.
    std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
    std::shared_ptr<VirtualAudioHost> host;
    AudioContext context;
    RoutingStreams streams;
    RouteSinks sinks;
};

Config config(std::string voice, std::string obs, std::string mic, std::string monitor) {
    // Arguments follow Config's field order: voice, obs, mic, monitor.
    return Config{std::move(voice), std::move(obs), std::move(mic), std::move(monitor)};
}

// Order used with live(): the microphone, then the voice, OBS and monitor outputs of a full
// config.
const std::initializer_list<const char*> kRouted = {"Headset Mic", "CABLE Input", "Stream Out",
                                                    "Monitor Speakers"};

TEST(ApplyRouting, BuildsEveryRouteInOrderAndSwapsThemIn) {
    Fixture f;
    ASSERT_EQ(
        error_of(f.apply(config("CABLE Input", "Stream Out", "Headset Mic", "Monitor Speakers"))),
        std::nullopt);
    EXPECT_EQ(f.live(kRouted), (std::vector<std::size_t>{1, 1, 1, 1}));
    // Four streams: three routed outputs plus the microphone that feeds the voice route.
    EXPECT_EQ(f.streams.size(), 4u);
    // Sinks come out as voice, OBS, monitor. At rate 48000 each ring holds 4000 frames, and only
    // the last is flagged as the monitor.
    EXPECT_EQ(f.sink_list(), (std::vector<std::pair<std::uint64_t, bool>>{
                                 {4000, false}, {4000, false}, {4000, true}}));
    EXPECT_TRUE(f.sinks.monitor_routed.load());

    // Everything empty stops every route.
    ASSERT_EQ(error_of(f.apply(Config{})), std::nullopt);
    EXPECT_EQ(f.live(kRouted), (std::vector<std::size_t>{0, 0, 0, 0}));
    EXPECT_TRUE(f.sink_list().empty());
    EXPECT_FALSE(f.sinks.monitor_routed.load());
    EXPECT_TRUE(f.streams.empty());
}

TEST(ApplyRouting, RingSizesFollowTheEngineRate) {
    // Capacity is the rate divided by 12 in integer arithmetic, floored at two frames. 44100 gives
    // 3675, 36 gives 3, 35 gives 2, and 1 would give 0 but is raised to 2.
    for (auto [rate, size] : {std::pair<std::uint32_t, std::uint64_t>{48000, 4000},
                              {44100, 3675},
                              {36, 3},
                              {35, 2},
                              {1, 2}}) {
        Fixture f;
        ASSERT_EQ(error_of(f.apply(config("CABLE Input", "", "", ""), rate)), std::nullopt);
        EXPECT_EQ(f.sink_list(), (std::vector<std::pair<std::uint64_t, bool>>{{size, false}}))
            << rate;
    }
}

TEST(ApplyRouting, TheSeparateDeviceRuleChangesNothing) {
    const Config in_force = config("CABLE Input", "", "", "Monitor Speakers");
    // Refused cases are: voice or OBS on the monitor device, voice and OBS on one device, and
    // voice or OBS on Speakers, the default output.
    const Config refused[] = {
        config("Monitor Speakers", "", "", "Monitor Speakers"),
        config("", "Monitor Speakers", "", "Monitor Speakers"),
        config("CABLE Input", "CABLE Input", "", ""),
        config("Speakers", "", "", ""),
        config("", "Speakers", "", ""),
    };
    for (const Config& c : refused) {
        Fixture f;
        ASSERT_EQ(error_of(f.apply(in_force)), std::nullopt);
        auto before = f.sink_list();
        // A refused call builds nothing. The sinks, the single CABLE Input stream built by
        // in_force and the running voice and monitor pair stay as they were.
        EXPECT_EQ(error_of(f.apply(c)),
                  "Choose separate devices for monitoring, Voice Chat and OBS.")
            << c.voice << "/" << c.obs << "/" << c.monitor;
        EXPECT_EQ(f.sink_list(), before);
        EXPECT_EQ(f.host->streams_built("CABLE Input"), 1u);
        EXPECT_EQ(f.live(kRouted), (std::vector<std::size_t>{0, 1, 0, 1}));
        EXPECT_TRUE(f.sinks.monitor_routed.load());
    }
    // Both empty is not "equal": no routes at all.
    Fixture f;
    EXPECT_EQ(error_of(f.apply(config("", "", "", ""))), std::nullopt);
}

TEST(ApplyRouting, MonitoringTheDefaultOutputNeedsNoRoute) {
    Fixture f;
    ASSERT_EQ(error_of(f.apply(config("CABLE Input", "", "", "Speakers"))), std::nullopt);
    // A monitor on the default output adds no sink and opens no stream, so monitor_routed stays
    // false and only the voice ring exists.
    EXPECT_EQ(f.sink_list(), (std::vector<std::pair<std::uint64_t, bool>>{{4000, false}}));
    EXPECT_FALSE(f.sinks.monitor_routed.load());
    EXPECT_EQ(f.host->streams_built("Speakers"), 0u);

    // Without a default output there is no D: the rules that need it are skipped.
    f.host->set_default_output(std::nullopt);
    ASSERT_EQ(error_of(f.apply(config("", "", "", "Speakers"))), std::nullopt);
    // With no default output, Speakers is an ordinary device: the monitor gets a real route, and
    // voice may also use it.
    EXPECT_EQ(f.sink_list(), (std::vector<std::pair<std::uint64_t, bool>>{{4000, true}}));
    EXPECT_EQ(error_of(f.apply(config("Speakers", "", "", ""))), std::nullopt);
}

TEST(ApplyRouting, TheMicrophoneOpensOnlyWithVoiceChat) {
    Fixture f;
    ASSERT_EQ(error_of(f.apply(config("", "Stream Out", "Headset Mic", ""))), std::nullopt);
    // With OBS but no voice chat, the microphone is never built.
    EXPECT_EQ(f.host->streams_built("Headset Mic"), 0u);
    ASSERT_EQ(error_of(f.apply(config("CABLE Input", "", "Headset Mic", ""))), std::nullopt);
    // The microphone and the voice route run; OBS and the monitor stop, because this config leaves
    // them empty.
    EXPECT_EQ(f.live(kRouted), (std::vector<std::size_t>{1, 1, 0, 0}));
}

// Every failure leaves the routes in force playing and drops what it built.
TEST(ApplyRouting, AFailedCallKeepsTheOldRoutes) {
    // Each case fails at a different step. Headset Mic is input only and Speakers is output only,
    // so both are unavailable in those roles. Busy Out gives the host's build error text, I32 and
    // F64 formats are unsupported on either side, and Odd Mic gives its config error.
    const std::pair<Config, const char*> failures[] = {
        {config("CABLE Input", "", "Nope", ""), "Device unavailable: Nope"},
        {config("Nowhere", "", "", ""), "Device unavailable: Nowhere"},
        {config("Headset Mic", "", "", ""), "Device unavailable: Headset Mic"},
        {config("CABLE Input", "", "Speakers", ""), "Device unavailable: Speakers"},
        {config("CABLE Input", "Busy Out", "Headset Mic", ""), "The device is busy."},
        {config("CABLE Input", "S32 Speakers", "Headset Mic", ""),
         "Unsupported output format: I32"},
        {config("CABLE Input", "", "Wide Mic", ""), "Unsupported microphone format: F64"},
        {config("CABLE Input", "", "Odd Mic", ""), "The microphone is muted."},
        {config("", "", "", "S32 Speakers"), "Unsupported output format: I32"},
    };
    for (const auto& [c, message] : failures) {
        SCOPED_TRACE(message);
        Fixture f;
        ASSERT_EQ(error_of(f.apply(config("", "Stream Out", "", "Monitor Speakers"))),
                  std::nullopt);
        auto before = f.sink_list();
        EXPECT_EQ(error_of(f.apply(c)), message);
        EXPECT_EQ(f.sink_list(), before);
        EXPECT_TRUE(f.sinks.monitor_routed.load());
        EXPECT_EQ(f.live(kRouted), (std::vector<std::size_t>{0, 0, 1, 1}));
        // Whatever the failing call built on CABLE Input or Headset Mic is no longer live.
        EXPECT_EQ(f.host->live_streams("CABLE Input"), 0u);
        EXPECT_EQ(f.host->live_streams("Headset Mic"), 0u);
        EXPECT_EQ(f.streams.size(), 2u);
    }
}

TEST(ApplyRouting, TheSameConfigTwiceRebuildsEveryStream) {
    Fixture f;
    const Config c = config("CABLE Input", "Stream Out", "Headset Mic", "");
    ASSERT_EQ(error_of(f.apply(c)), std::nullopt);
    ASSERT_EQ(error_of(f.apply(c)), std::nullopt);
    for (const char* name : {"CABLE Input", "Stream Out", "Headset Mic"}) {
        // Two builds but one live stream per device: the second apply builds fresh streams and
        // drops the first ones instead of reusing them.
        EXPECT_EQ(f.host->streams_built(name), 2u) << name;
        EXPECT_EQ(f.host->live_streams(name), 1u) << name;
    }
}

// The ring in front of a routed output already holds its cushion, so its
// device buffer is the short one; the microphone's is left at the default.
// A route rests while its ring runs empty, unless the microphone plays on it.
// Each stream is named for its role, as the desktop's mixer lists them.
TEST(ApplyRouting, RoutedOutputsAskForTheShortBufferUnderTheirRolesNames) {
    Fixture f;
    // Wraps the virtual host and logs every stream request, so the config each route asked for can
    // be compared.
    auto recording = std::make_shared<RecordingAudioHost>(f.host);
    f.context = AudioContext{f.events, recording};
    ASSERT_EQ(
        error_of(f.apply(config("CABLE Input", "Stream Out", "Headset Mic", "Monitor Speakers"))),
        std::nullopt);
    using Built = RecordingAudioHost::Built;
    // Each Built entry gives whether the device is opened for output, then the stream config: the
    // device's default channels and rate, the buffer size and the stream name. The third field is
    // given only for the OBS and monitor routes, the two without the microphone.
    EXPECT_EQ(recording->built("CABLE Input"),
              (std::vector<Built>{
                  {true, StreamConfig{2, 48000, StreamBuffer::Short, "Plumora voice chat"}}}));
    EXPECT_EQ(recording->built("Stream Out"),
              (std::vector<Built>{
                  {true, StreamConfig{1, 24000, StreamBuffer::Short, "Plumora stream"}, true}}));
    EXPECT_EQ(recording->built("Monitor Speakers"),
              (std::vector<Built>{
                  {true, StreamConfig{6, 96000, StreamBuffer::Short, "Plumora monitor"}, true}}));
    EXPECT_EQ(recording->built("Headset Mic"),
              (std::vector<Built>{
                  {false, StreamConfig{1, 48000, StreamBuffer::Default, "Plumora microphone"}}}));
    // Routing never opens the default output here.
    EXPECT_TRUE(recording->built("Speakers").empty());
}

TEST(ApplyRouting, ListingFailuresGiveTheLayersText) {
    Fixture f(
        R"({"devices": [{"name": "Speakers", "default": true}], "list_error": "No sound server."})");
    // Listing fails as soon as a route must look up its device, and the host's text is returned
    // unchanged.
    EXPECT_EQ(error_of(f.apply(config("CABLE Input", "", "", ""))), "No sound server.");
    // A config with no routes succeeds despite the listing error.
    EXPECT_EQ(error_of(f.apply(Config{})), std::nullopt);
    auto names = list_audio_devices(*f.host);
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(), "No sound server.");
}

TEST(DeviceNames, TheFirstOfTwinsIsUsedAndEveryNameIsListedOnce) {
    Fixture f;
    auto devices = f.host->devices().value();
    // Lookup returns the first output named Twin, which is the one with one channel.
    auto twin = find_device_by_name(devices, DeviceFilter::Output, "Twin");
    ASSERT_TRUE(twin);
    EXPECT_EQ((*twin)->default_output_config().value().channels, 1u);
    auto twin_in = find_device_by_name(devices, DeviceFilter::Input, "Twin");
    ASSERT_TRUE(twin_in);
    EXPECT_TRUE((*twin_in)->is_input());
    // CABLE Input exists only as an output, so an input lookup of it fails.
    EXPECT_EQ(find_device_by_name(devices, DeviceFilter::Input, "CABLE Input").error(),
              "Device unavailable: CABLE Input");

    auto names = list_audio_devices(*f.host);
    ASSERT_TRUE(names) << names.error();
    // The listing is sorted by name, holds each name once even though Twin appears twice, and
    // leaves out devices without a name.
    EXPECT_EQ(names->outputs,
              (std::vector<std::string>{"Busy Out", "CABLE Input", "Monitor Speakers",
                                        "S32 Speakers", "Speakers", "Stream Out", "Twin"}));
    // Inputs also leave out CABLE Output, the input flagged own_output.
    EXPECT_EQ(names->inputs,
              (std::vector<std::string>{"Headset Mic", "Odd Mic", "Twin", "Wide Mic"}));

    std::size_t cursor = 0;
    std::vector<std::string> inputs;
    // Walks the devices in spec order from the cursor and yields matching named inputs, skipping
    // CABLE Output and the unnamed one. It stops with the cursor at the end of the list.
    while (auto name = next_device_name(devices, DeviceFilter::Input, cursor))
        inputs.push_back(*name);
    EXPECT_EQ(inputs, (std::vector<std::string>{"Headset Mic", "Wide Mic", "Odd Mic", "Twin"}));
    EXPECT_EQ(cursor, devices.size());
}

// An input that records the program's own output (its cable's source, or the
// monitor of its sink) is never offered, and a saved microphone naming one is
// refused before anything is opened: in Voice Chat it would loop back into
// itself.
TEST(ApplyRouting, AMicrophoneThatHearsTheProgramItselfIsRefused) {
    Fixture f;
    ASSERT_EQ(error_of(f.apply(config("CABLE Input", "", "Headset Mic", ""))), std::nullopt);
    // Refused before any stream opens, with the device's name quoted in the text.
    EXPECT_EQ(error_of(f.apply(config("CABLE Input", "", "CABLE Output", ""))),
              "The microphone \"CABLE Output\" records what this program plays: in Voice Chat "
              "it would loop back into itself. Choose another microphone.");
    // The routes in force play on.
    EXPECT_EQ(f.live({"CABLE Input", "Headset Mic", "CABLE Output"}),
              (std::vector<std::size_t>{1, 1, 0}));
    EXPECT_EQ(f.host->streams_built("CABLE Output"), 0u);
    // Without Voice Chat the microphone is not opened, nor refused.
    EXPECT_EQ(error_of(f.apply(config("", "Stream Out", "CABLE Output", ""))), std::nullopt);
    EXPECT_EQ(f.host->streams_built("CABLE Output"), 0u);
}

// The routes carry the mix at their own rates and formats, and the Voice Chat
// route adds the microphone.
TEST(ApplyRouting, RoutedStreamsPlayTheMixAndTheMicrophone) {
    namespace fs = std::filesystem;
    const testing::TempDir temp("plumora-routing");
    const fs::path& dir = temp.path();
    // The microphone says 0.25 all the time.
    ASSERT_TRUE(write_float_wav(dir / "mic.wav", 48000, 1, std::vector<float>(48000, 0.25f)).ok());
    std::string json = kDevices;
    // The search string includes the start of the next entry, so it matches Headset Mic's format
    // rather than Stream Out's. The 16 replaced characters are exactly the format key, its value
    // and the closing brace, so the following comma stays. The new text adds the wav path and
    // closes the entry again.
    json.replace(json.find(R"("format": "I16"},)"
                           "\n  {\"name\": \"Wide Mic\""),
                 16, R"("format": "I16", "wav": ")" + (dir / "mic.wav").string() + "\"}");
    Fixture f(json);
    ASSERT_EQ(
        error_of(f.apply(config("CABLE Input", "Stream Out", "Headset Mic", "Monitor Speakers"))),
        std::nullopt);
    // Stand in for the mixer: push a frame per engine frame, period by period.
    for (int period = 0; period < 50; ++period) {
        // Frames are pushed at volume 0.5. Fifty periods of 480 frames make 24000 engine frames,
        // half a second at 48000.
        for (int i = 0; i < 480; ++i) push_frame_to_routes(f.sinks, RouteFrame{0.5f, -0.5f}, 0.5f);
        // Moves the virtual devices on by 480 engine frames; each device plays its own rate's
        // share, which gives the sizes checked below.
        f.host->advance(480);
    }
    auto voice = f.host->recording("CABLE Input");
    auto obs = f.host->recording("Stream Out");
    auto monitor = f.host->recording("Monitor Speakers");
    // Half a second at each device's rate and channel count: 24000 stereo, 12000 mono and 48000
    // six-channel frames.
    ASSERT_EQ(voice.size(), 24000u * 2);
    ASSERT_EQ(obs.size(), 12000u);
    ASSERT_EQ(monitor.size(), 48000u * 6);
    // Late in the run every route is primed and steady.
    EXPECT_EQ(voice[2 * 20000], 0.75f);
    EXPECT_EQ(voice[2 * 20000 + 1], -0.25f);
    EXPECT_EQ(obs[10000], 0.0f) << "mono: (L + R) / 2";
    // The monitor gets the mix times the volume, at twice the engine rate.
    EXPECT_EQ(monitor[6 * 40000], 0.25f);
    EXPECT_EQ(monitor[6 * 40000 + 1], -0.25f);
    EXPECT_EQ(monitor[6 * 40000 + 2], 0.0f);
    fs::remove_all(dir);
}

TEST(RoutingThread, AppliesTheSavedConfigThenServesRequests) {
    Fixture f;
    // The saved config names a missing device, so the thread reports the error as an audio-error
    // event with a JSON-quoted payload; there is no caller to return it to.
    auto [sender, sinks] = spawn_routing_thread(f.context, config("Nowhere", "", "", ""));
    ASSERT_TRUE(f.events->wait_for("audio-error", 1));
    EXPECT_EQ(f.events->payloads("audio-error"),
              std::vector<std::string>{"\"Device unavailable: Nowhere\""});
    // request_routing returns the thread's reply, so the new sinks can be checked straight away.
    EXPECT_EQ(error_of(request_routing(sender, config("CABLE Input", "", "", "Monitor Speakers"))),
              std::nullopt);
    EXPECT_TRUE(sinks->monitor_routed.load());
    EXPECT_EQ(error_of(request_routing(sender, config("Speakers", "", "", ""))),
              "Choose separate devices for monitoring, Voice Chat and OBS.");
    {
        std::lock_guard lock(sinks->mutex);
        // The refused request left the voice and monitor sinks in place, with voice first.
        ASSERT_EQ(sinks->sinks.size(), 2u);
        EXPECT_EQ(sinks->sinks[0].ring->max_len(), 4000u);
    }
    // A running stream's failure reaches the pages; the stream stays.
    f.host->fail_device("CABLE Input", "The device was unplugged.");
    ASSERT_TRUE(f.events->wait_for("audio-error", 2));
    EXPECT_EQ(f.events->payloads("audio-error").back(), "\"The device was unplugged.\"");
    EXPECT_EQ(f.host->live_streams("CABLE Input"), 1u);

    // Once every sender is gone the thread stops its streams.
    auto copy = sender;
    sender = RoutingRequestSender();
    EXPECT_EQ(error_of(request_routing(copy, Config{})), std::nullopt);
    copy = RoutingRequestSender();
    // Polls until the thread, with its last sender gone, has stopped the monitor stream.
    EXPECT_TRUE(testing::eventually([&] { return f.host->live_streams("Monitor Speakers") == 0; }));
}

TEST(RoutingThread, TheEngineRateComesFromTheDefaultOutput) {
    Fixture f(R"({"devices": [{"name": "Speakers", "default": true, "rate": 44100},
                              {"name": "Out"}]})");
    // The engine rate is the default output's default rate.
    EXPECT_EQ(routing_engine_rate(*f.host), 44100u);
    auto [sender, sinks] = spawn_routing_thread(f.context, config("Out", "", "", ""));
    EXPECT_EQ(error_of(request_routing(sender, config("Out", "", "", ""))), std::nullopt);
    std::lock_guard lock(sinks->mutex);
    // At engine rate 44100 the ring holds 3675 frames.
    EXPECT_EQ(sinks->sinks.at(0).ring->max_len(), 3675u);

    Fixture none(R"({"devices": [{"name": "Out"}]})");
    // With no default output, or one whose config cannot be read, the rate falls back to 48000.
    EXPECT_EQ(routing_engine_rate(*none.host), 48000u);
    Fixture unreadable(
        R"({"devices": [{"name": "S", "default": true, "rate": 8000, "config_error": "x"}]})");
    EXPECT_EQ(routing_engine_rate(*unreadable.host), 48000u);
}

TEST(RequestRouting, ReportsAClosedChannelOnEitherSide) {
    {
        auto [sender, receiver] = make_channel<RoutingRequest>();
        receiver = RoutingRequestReceiver();
        // With the receiver gone, the send itself fails.
        EXPECT_EQ(error_of(request_routing(sender, Config{})), "sending on a closed channel");
    }
    {
        auto [sender, receiver] = make_channel<RoutingRequest>();
        // The thread takes the request and drops it without replying, so the failure comes from
        // waiting for the answer instead.
        std::thread dropper([&receiver] { auto request = receiver.recv(); });
        EXPECT_EQ(error_of(request_routing(sender, Config{})), "receiving on a closed channel");
        dropper.join();
    }
}

}  // namespace
}  // namespace plumora
