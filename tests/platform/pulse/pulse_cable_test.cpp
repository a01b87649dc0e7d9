// The program's own virtual cable on the test sound server, whose own "CABLE
// Input" stands for a user's lasting cable.

#include "platform/pulse/pulse_cable.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/engine_start.hpp"
#include "engine/routing_thread.hpp"
#include "platform/pulse/pulse_devices.hpp"
#include "pulse_engine_support.hpp"
#include "pulse_test_support.hpp"
#include "support/status_text.hpp"
#include "support/virtual_audio/recording_emitter.hpp"

namespace plumora {
namespace {

using namespace std::chrono_literals;
using namespace plumora::testing;

// How many sinks and sources have the description.
std::size_t described(const std::string& description) {
    return static_cast<std::size_t>(
        std::atoi(run_command("{ pactl list sinks; pactl list sources; } | grep -c 'Description: " +
                              description + "$'")
                      .c_str()));
}

std::string modules() { return run_command("pactl list short modules | sort"); }

// `text` as one word of a shell command.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TEST(VirtualCable, ACableOfTheUsersOwnIsUsedAsItIsAndNeverTouched) {
    PLUMORA_REQUIRE_PULSE();
    const std::string before = modules();
    ASSERT_EQ(described("CABLE Input"), 1u);
    {
        auto cable = start_virtual_cable();
        cable->wait_ready();
        EXPECT_EQ(described("CABLE Input"), 1u);
        EXPECT_EQ(described("CABLE Output"), 0u);
        EXPECT_EQ(modules(), before);
    }
    EXPECT_EQ(modules(), before);
}

TEST(VirtualCable, IsTurnedOffByTheEnvironment) {
    for (const char* off : {"0", "off", "no", "false"}) {
        ::setenv("PLUMORA_VIRTUAL_CABLE", off, 1);
        EXPECT_FALSE(virtual_cable_wanted()) << off;
    }
    ::setenv("PLUMORA_VIRTUAL_CABLE", "1", 1);
    EXPECT_TRUE(virtual_cable_wanted());
    ::unsetenv("PLUMORA_VIRTUAL_CABLE");
    EXPECT_TRUE(virtual_cable_wanted());
}

// Without a "CABLE Input" (the test server's own taken away for the test), the
// program makes one; voice chat routed there with the microphone on is what a
// voice-chat program records from "CABLE Output"; at the end both are gone.
class OwnCable : public ::testing::Test {
  protected:
    void SetUp() override {
        PLUMORA_REQUIRE_PULSE();
        index_ = run_command(
            "pactl list short modules | awk -F'\\t' '/sink_name=cable_input /{print $1}'");
        ASSERT_FALSE(index_.empty());
        args_ =
            run_command("pactl list short modules | awk -F'\\t' '$1==" + index_ + "{print $3}'");
        testing::unload_module(index_);
        ASSERT_EQ(described("CABLE Input"), 0u);
    }
    void TearDown() override {
        if (args_.empty()) return;
        // The test server's own again, as the other tests know it.
        const std::string loaded = testing::load_module("module-pipe-sink " + shell_quoted(args_));
        EXPECT_TRUE(!loaded.empty() && std::all_of(loaded.begin(), loaded.end(), ::isdigit))
            << loaded;
    }

    std::string index_, args_;
};

TEST_F(OwnCable, IsMadeWhileTheProgramRunsCarriesVoiceChatAndGoesAtTheEnd) {
    const std::string before = modules();
    {
        auto cable = start_virtual_cable();
        auto events = std::make_shared<RecordingEmitter>();
        // The routing thread's first look at the devices finds the cable.
        AudioContext context{events, host_after_cable(make_pulse_host(), cable)};
        auto [sender, sinks] =
            spawn_routing_thread(context, Config{"CABLE Input", "", "Test Microphone", ""});
        // Served after the saved one: the routes are in force from here.
        ASSERT_EQ(
            error_of(request_routing(sender, Config{"CABLE Input", "", "Test Microphone", ""})),
            std::nullopt);
        ASSERT_EQ(described("CABLE Input"), 1u);
        ASSERT_EQ(described("CABLE Output"), 1u);

        auto [commands, receiver] = make_engine_command_channel();
        auto output = start_audio_engine(std::move(receiver), context, sinks);
        ASSERT_TRUE(output) << output.error();
        commands.send(EngineCommand::SetTransportFade{0.0, 0.0});

        auto devices = context.host->devices();
        ASSERT_TRUE(devices.ok()) << devices.error();
        auto cable_output =
            find_device_by_name(devices.value(), DeviceFilter::Input, "CABLE Output");
        ASSERT_TRUE(cable_output);
        auto tone = testing::play_microphone_tone();
        ASSERT_TRUE(tone.ok()) << tone.error();

        auto heard = std::make_shared<HeardStereo>();
        auto recording = record_stereo(**cable_output, heard);
        ASSERT_TRUE(recording.ok()) << recording.error();
        ASSERT_TRUE(commands.send(EngineCommand::Play{tone_voice(440, 0.5f, 60.0), true, 0.0}));
        // The last half second heard holds both tones, once the engine's
        // stream and the route run: a busy machine takes longer to get there.
        std::vector<float> last;
        auto both_heard = [&] {
            std::lock_guard<std::mutex> lock(heard->m);
            if (heard->stereo.size() < 48000) return false;
            last.assign(heard->stereo.end() - 48000, heard->stereo.end());
            return tone_level(last, 440) > 0.05 && tone_level(last, 1000) > 0.02;
        };
        const bool heard_both = wait_for(both_heard);
        recording.value().reset();
        EXPECT_TRUE(heard_both) << "440 Hz at " << tone_level(last, 440) << ", 1 kHz at "
                                << tone_level(last, 1000) << "; "
                                << what_the_test_microphone_hears(*context.host);
        EXPECT_EQ(error_of(request_routing(sender, Config{})), std::nullopt);
        // The saved route opened at start: no word of a missing device.
        EXPECT_TRUE(events->payloads("audio-error").empty());
        // As the program's quit does, while the routing thread still holds it.
        cable->remove();
    }
    EXPECT_EQ(described("CABLE Input"), 0u);
    EXPECT_EQ(described("CABLE Output"), 0u);
    EXPECT_EQ(modules(), before);
}

// The modules that make the program's cables, by index.
std::string cable_modules() {
    return run_command(
        "pactl list short modules | awk -F'\\t' '/plumora\\.cable=/{print $1}' | sort");
}

// The keepers the marks of those modules name, one a module.
std::string cable_marks() {
    return run_command(
        "pactl list short modules | sed -n 's/.*plumora\\.cable=\\([-A-Za-z0-9]*\\).*/\\1/p'");
}

TEST_F(OwnCable, IsRemovedByItsRemoveWhileOthersStillHoldTheKeeper) {
    const std::string before = modules();
    auto cable = start_virtual_cable();
    // The routing thread's host holds the keeper as long as the program runs.
    AudioHostPtr host = host_after_cable(make_pulse_host(), cable);
    cable->wait_ready();
    ASSERT_EQ(described("CABLE Input"), 1u);
    ASSERT_EQ(described("CABLE Output"), 1u);
    cable->remove();
    EXPECT_EQ(described("CABLE Input"), 0u);
    EXPECT_EQ(described("CABLE Output"), 0u);
    EXPECT_EQ(modules(), before);
    cable->remove();
    EXPECT_EQ(modules(), before);
}

// Neither the cable's source nor the monitor of its sink is offered as a
// microphone, and a saved microphone naming one of them is refused: the mix
// would go round through Voice Chat.
TEST_F(OwnCable, TheMicrophoneListLeavesOutWhatTheCableCarries) {
    auto cable = start_virtual_cable();
    cable->wait_ready();
    auto host = make_pulse_host();
    auto names = list_audio_devices(*host);
    ASSERT_TRUE(names) << names.error();
    EXPECT_NE(std::find(names->outputs.begin(), names->outputs.end(), "CABLE Input"),
              names->outputs.end());
    EXPECT_NE(std::find(names->inputs.begin(), names->inputs.end(), "Test Microphone"),
              names->inputs.end());
    for (const std::string& input : names->inputs)
        EXPECT_EQ(input.find("CABLE"), std::string::npos) << input;

    auto events = std::make_shared<RecordingEmitter>();
    AudioContext context{events, host_after_cable(make_pulse_host(), cable)};
    RoutingStreams streams;
    RouteSinks sinks;
    for (const std::string mic : {"CABLE Output", "Monitor of CABLE Input"}) {
        EXPECT_EQ(error_of(apply_routing(48000, context, streams, sinks,
                                         Config{"CABLE Input", "", mic, ""})),
                  "The microphone \"" + mic +
                      "\" records what this program plays: in Voice Chat it would loop back "
                      "into itself. Choose another microphone.");
        EXPECT_TRUE(streams.empty());
    }
    cable->remove();
}

// A crash leaves the cable behind: the next start removes it and makes its own.
// Cables marked by an older build ("1") count as left behind too.
TEST_F(OwnCable, OneLeftBehindIsRemovedAtTheNextStartAndMadeAnew) {
    const std::string before = modules();
    for (const std::string keeper : {"1", "a-keeper-that-crashed"}) {
        SCOPED_TRACE(keeper);
        const std::string sink = load_module(
            "module-null-sink " + shell_quoted("sink_name=plumora_cable_input sink_properties='"
                                               "device.description=\"CABLE Input\" plumora.cable=" +
                                               keeper + "'"));
        const std::string source = load_module(
            "module-remap-source " +
            shell_quoted("source_name=plumora_cable_output master=plumora_cable_input.monitor "
                         "source_properties='device.description=\"CABLE Output\" "
                         "plumora.cable=" +
                         keeper + "'"));
        ASSERT_EQ(cable_marks(), keeper + "\n" + keeper) << sink << " " << source;
        {
            auto cable = start_virtual_cable();
            cable->wait_ready();
            EXPECT_EQ(described("CABLE Input"), 1u);
            EXPECT_EQ(described("CABLE Output"), 1u);
            // Two modules again, both the new keeper's.
            const std::string marks = cable_marks();
            ASSERT_EQ(std::count(marks.begin(), marks.end(), '\n'), 1) << marks;
            const std::string first = marks.substr(0, marks.find('\n'));
            EXPECT_EQ(first, marks.substr(marks.find('\n') + 1));
            EXPECT_NE(first, keeper);
            cable->remove();
        }
        EXPECT_EQ(described("CABLE Input"), 0u);
        EXPECT_EQ(modules(), before);
    }
}

// Two copies of the program on one server (each with its own data folder): the
// second uses the first's cable as it is and leaves it to the first.
TEST_F(OwnCable, AnotherRunningKeepersCableIsUsedAsItIsAndLeftAlone) {
    const std::string before = modules();
    auto first = start_virtual_cable();
    first->wait_ready();
    const std::string made = cable_modules();
    ASSERT_EQ(described("CABLE Input"), 1u);
    {
        auto second = start_virtual_cable();
        second->wait_ready();
        EXPECT_EQ(cable_modules(), made);
        second->remove();
        EXPECT_EQ(cable_modules(), made);
    }
    EXPECT_EQ(described("CABLE Input"), 1u);
    first->remove();
    EXPECT_EQ(modules(), before);
}

}  // namespace
}  // namespace plumora
