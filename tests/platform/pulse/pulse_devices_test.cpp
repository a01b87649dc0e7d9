#include "platform/pulse/pulse_devices.hpp"

#include <gtest/gtest.h>
#include <pulse/def.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "audio_device/device_layer.hpp"
#include "platform/pulse/pulse_devices_internal.hpp"
#include "pulse_test_support.hpp"

namespace plumora {
namespace {

using namespace std::chrono_literals;
using namespace plumora::testing;

AudioDevicePtr find(AudioHost& host, DeviceFilter filter, const std::string& name) {
    auto devices = host.devices();
    if (!devices) return nullptr;
    for (auto& d : devices.value()) {
        if (device_passes(*d, filter) && d->name() == name) return d;
    }
    return nullptr;
}

TEST(PulseDevices, ListsSinksAndSourcesByDescriptionWithTheirFormats) {
    PLUMORA_REQUIRE_PULSE();
    auto host = make_pulse_host();
    auto devices = host->devices();
    ASSERT_TRUE(devices.ok()) << devices.error();
    std::vector<std::string> outputs, inputs;
    for (auto& d : devices.value()) {
        ASSERT_NE(d->is_output(), d->is_input());
        (d->is_output() ? outputs : inputs).push_back(d->name().value_or("?"));
    }
    for (const char* name : {"Default Speakers", "CABLE Input", "Stream Out", "Monitor Speakers",
                             "S16 Speakers", "S24 Speakers", "S32 Speakers", "Mic Feed"}) {
        EXPECT_NE(std::find(outputs.begin(), outputs.end(), name), outputs.end()) << name;
    }
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), "Test Microphone"), inputs.end());

    AudioDevicePtr def = host->default_output_device();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->name(), "Default Speakers");
    auto config = def->default_output_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config.value(), (DeviceConfig{48000, 2, SampleFormat::F32}));

    // Whatever the device's own format, its streams take floats: the server
    // converts them.
    for (const char* name : {"S16 Speakers", "S24 Speakers", "S32 Speakers"}) {
        SCOPED_TRACE(name);
        auto device = find(*host, DeviceFilter::Output, name);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->default_output_config().ok());
        EXPECT_EQ(device->default_output_config().value(),
                  (DeviceConfig{48000, 2, SampleFormat::F32}));
    }
    for (const char* name : {"Test Microphone", "S32 Microphone"}) {
        SCOPED_TRACE(name);
        auto mic = find(*host, DeviceFilter::Input, name);
        ASSERT_TRUE(mic);
        EXPECT_EQ(mic->default_input_config().value(), (DeviceConfig{48000, 2, SampleFormat::F32}));
    }
}

// A sample counter written in each format must reach the sink bit-exact.
TEST(PulseDevices, OutputStreamsWriteEveryFormatExactly) {
    PLUMORA_REQUIRE_PULSE();
    auto host = make_pulse_host();
    auto device = find(*host, DeviceFilter::Output, "CABLE Input");
    ASSERT_TRUE(device);
    const std::size_t frames = 4800;
    for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
        SCOPED_TRACE(std::string(sample_format_name(format)));
        PipeCapture capture(sink_fifo("cable_input"));
        ASSERT_TRUE(capture.ok());
        // Frame k (counted from 1) carries k/8192 on the left and -k/8192 on
        // the right, exact in every format; silence after `frames`.
        auto written = std::make_shared<std::size_t>(0);
        auto next = [written, frames]() -> std::pair<int, int> {
            std::size_t k = ++*written;
            if (k > frames) return {0, 0};
            int v = static_cast<int>(k % 8000 + 1);
            return {v, -v};
        };
        OutputDataCallback cb;
        if (format == SampleFormat::F32) {
            cb = OutputCallbackF32([next](std::span<float> b) mutable {
                for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
                    auto [l, r] = next();
                    b[i] = static_cast<float>(l) / 8192.0f;
                    b[i + 1] = static_cast<float>(r) / 8192.0f;
                }
            });
        } else if (format == SampleFormat::I16) {
            cb = OutputCallbackI16([next](std::span<std::int16_t> b) mutable {
                for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
                    auto [l, r] = next();
                    b[i] = static_cast<std::int16_t>(l * 4);
                    b[i + 1] = static_cast<std::int16_t>(r * 4);
                }
            });
        } else {
            cb = OutputCallbackU16([next](std::span<std::uint16_t> b) mutable {
                for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
                    auto [l, r] = next();
                    b[i] = static_cast<std::uint16_t>(l * 4 + 32768);
                    b[i + 1] = static_cast<std::uint16_t>(r * 4 + 32768);
                }
            });
        }
        auto stream = device->build_output_stream(StreamConfig{2, 48000}, std::move(cb), {});
        ASSERT_TRUE(stream.ok()) << stream.error();
        ASSERT_TRUE(stream.value()->start().ok());
        ASSERT_TRUE(wait_for([&] { return capture.samples().size() > 2 * frames + 96000; }));
        stream.value().reset();
        capture.stop();
        // An underrun on a busy machine inserts silence; every written frame
        // is non-silent, so the frames played are the non-silent ones.
        // PulseAudio plays them all after the silence. PipeWire keeps its
        // graph in time and drops what came too late for it, so there the
        // frames heard must be written ones, exact and in order, but some may
        // be missing.
        const char* server = std::getenv("PLUMORA_SOUND_SERVER");
        const bool may_drop = server && std::string(server) == "pipewire";
        std::vector<float> all = capture.samples();
        std::size_t heard = 0;
        std::size_t last = 0;  // the index of the last frame heard
        for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
            if (all[i] == 0.0f && all[i + 1] == 0.0f) continue;
            ++heard;
            // Frame k carries k + 1 (k below 8000): its value tells which it is.
            const auto k = static_cast<std::size_t>(std::lround(all[i] * 8192.0f)) - 1;
            const std::size_t expected = may_drop ? std::max(k, last + 1) : last + 1;
            ASSERT_EQ(k, expected) << "heard frame " << heard << " after frame " << last;
            ASSERT_EQ(all[i], static_cast<float>(k + 1) / 8192.0f) << "frame " << k;
            ASSERT_EQ(all[i + 1], -all[i]) << "frame " << k;
            last = k;
        }
        if (may_drop) {
            EXPECT_GE(heard, frames / 2) << "most of the sound was lost";
        } else {
            EXPECT_EQ(heard, frames);
        }
    }
}

TEST(PulseDevices, InputStreamHearsWhatIsPlayedIntoTheMicrophone) {
    PLUMORA_REQUIRE_PULSE();
    auto host = make_pulse_host();
    auto feed = find(*host, DeviceFilter::Output, "Mic Feed");
    auto mic = find(*host, DeviceFilter::Input, "Test Microphone");
    ASSERT_TRUE(feed && mic);
    auto phase = std::make_shared<double>(0.0);
    auto tone = feed->build_output_stream(
        StreamConfig{2, 48000}, OutputCallbackF32([phase](std::span<float> b) {
            for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
                float v = 0.5f * static_cast<float>(std::sin(*phase));
                *phase += 2 * M_PI * 1000.0 / 48000.0;
                b[i] = b[i + 1] = v;
            }
        }),
        {});
    ASSERT_TRUE(tone.ok()) << tone.error();
    ASSERT_TRUE(tone.value()->start().ok());

    for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
        SCOPED_TRACE(std::string(sample_format_name(format)));
        struct Heard {
            std::mutex m;
            std::vector<float> left;
        };
        auto heard = std::make_shared<Heard>();
        auto keep = [heard](float v) {
            std::lock_guard<std::mutex> lock(heard->m);
            heard->left.push_back(v);
        };
        InputDataCallback cb;
        if (format == SampleFormat::F32) {
            cb = InputCallbackF32([keep](std::span<const float> b) {
                for (std::size_t i = 0; i + 1 < b.size(); i += 2) keep(b[i]);
            });
        } else if (format == SampleFormat::I16) {
            cb = InputCallbackI16([keep](std::span<const std::int16_t> b) {
                for (std::size_t i = 0; i + 1 < b.size(); i += 2) keep(b[i] / 32768.0f);
            });
        } else {
            cb = InputCallbackU16([keep](std::span<const std::uint16_t> b) {
                for (std::size_t i = 0; i + 1 < b.size(); i += 2) keep((b[i] - 32768) / 32768.0f);
            });
        }
        auto stream = mic->build_input_stream(StreamConfig{2, 48000}, std::move(cb), {});
        ASSERT_TRUE(stream.ok()) << stream.error();
        ASSERT_TRUE(stream.value()->start().ok());
        // A 1 kHz tone of amplitude 0.5 rises through zero every 48 samples.
        // On a busy machine the feed underruns and the microphone hears
        // gaps of silence between stretches of the tone, so what counts is
        // the tone heard in all (a quarter of a second of it), its level and
        // the typical distance between its rises, wherever the gaps fell.
        std::vector<std::size_t> rises;
        float peak = 0;
        std::size_t scanned = 1;
        ASSERT_TRUE(wait_for([&] {
            std::lock_guard<std::mutex> lock(heard->m);
            for (; scanned < heard->left.size(); ++scanned) {
                peak = std::max(peak, std::fabs(heard->left[scanned]));
                if (heard->left[scanned - 1] < 0 && heard->left[scanned] >= 0)
                    rises.push_back(scanned);
            }
            return rises.size() >= 250;
        })) << rises.size()
            << " rises heard";
        stream.value().reset();
        std::vector<std::size_t> gaps;
        for (std::size_t i = 1; i < rises.size(); ++i) gaps.push_back(rises[i] - rises[i - 1]);
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        EXPECT_NEAR(peak, 0.5f, 0.01f);
        EXPECT_EQ(gaps[gaps.size() / 2], 48u);
    }
}

TEST(PulseDevices, LosingTheDeviceReachesTheErrorCallbackNamingTheDevice) {
    PLUMORA_REQUIRE_PULSE();
    std::string module = testing::load_module(
        "module-null-sink sink_name=doomed_sink sink_properties=device.description=Doomed");
    ASSERT_FALSE(module.empty());
    ASSERT_TRUE(std::all_of(module.begin(), module.end(), ::isdigit)) << module;
    auto host = make_pulse_host();
    auto device = find(*host, DeviceFilter::Output, "Doomed");
    ASSERT_TRUE(device);
    struct Errors {
        std::mutex m;
        std::vector<std::string> texts;
    };
    auto errors = std::make_shared<Errors>();
    auto stream = device->build_output_stream(
        StreamConfig{2, 48000},
        OutputCallbackI16([](std::span<std::int16_t> b) { std::fill(b.begin(), b.end(), 100); }),
        StreamErrorCallback([errors](const StreamError& e) {
            std::lock_guard<std::mutex> lock(errors->m);
            errors->texts.push_back(e.message);
        }));
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(stream.value()->start().ok());
    std::this_thread::sleep_for(100ms);
    testing::unload_module(module);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(errors->m);
        return !errors->texts.empty();
    }));
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> lock(errors->m);
    ASSERT_EQ(errors->texts.size(), 1u);
    EXPECT_EQ(errors->texts[0], "The device \"Doomed\" was removed.");
}

TEST(PulseDevices, AMissingDeviceFailsTheBuildNamingTheDevice) {
    PLUMORA_REQUIRE_PULSE();
    std::string module = testing::load_module(
        "module-null-sink sink_name=short_lived sink_properties=device.description=ShortLived");
    auto host = make_pulse_host();
    auto device = find(*host, DeviceFilter::Output, "ShortLived");
    ASSERT_TRUE(device);
    testing::unload_module(module);
    auto stream = device->build_output_stream(StreamConfig{2, 48000},
                                              OutputCallbackF32([](std::span<float>) {}), {});
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error(),
              "The device \"ShortLived\" is not there any more. Connect it again or choose "
              "another device in Settings.");
}

// The short buffer must reach the server: a routed output asks for it so that
// its device queue adds little behind its ring, and the default must stay the
// longer one the mixer's stream relies on.
// A server that is not there is named, with its own reason.
TEST(PulseDevices, NoServerIsToldAsSuch) {
    PLUMORA_REQUIRE_PULSE();
    const std::string dir = testing::pulse_dir().value();
    const char* server = std::getenv("PULSE_SERVER");
    const std::string saved = server ? server : "";
    ::setenv("PULSE_SERVER", ("unix:" + dir + "/no-such-socket").c_str(), 1);
    auto host = make_pulse_host();
    auto devices = host->devices();
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
    ASSERT_FALSE(devices.ok());
    EXPECT_EQ(devices.error(),
              "Cannot connect to the sound server (PulseAudio or PipeWire): Connection refused.");
}

TEST(PulseDevices, TheShortBufferIsShorterThanTheDefaultOne) {
    PLUMORA_REQUIRE_PULSE();
    auto host = make_pulse_host();
    auto device = find(*host, DeviceFilter::Output, "Stream Out");
    ASSERT_TRUE(device);
    auto granted = [&](StreamBuffer buffer) -> std::uint64_t {
        auto stream = device->build_output_stream(
            StreamConfig{2, 48000, buffer},
            OutputCallbackF32([](std::span<float> b) { std::fill(b.begin(), b.end(), 0.0f); }), {});
        EXPECT_TRUE(stream.ok()) << stream.error();
        if (!stream.ok()) return 0;
        EXPECT_TRUE(stream.value()->start().ok());
        std::optional<PulseStreamTiming> timing = pulse_stream_timing(*stream.value());
        EXPECT_TRUE(timing);
        return timing ? timing->buffer_usec : 0;
    };
    const std::uint64_t normal = granted(StreamBuffer::Default);
    const std::uint64_t short_one = granted(StreamBuffer::Short);
    EXPECT_GT(short_one, 0u);
    EXPECT_GT(normal, 0u);
    // PulseAudio grants what is asked. PipeWire rounds each to its graph's
    // quantum of the moment, which a busy machine changes between the two
    // streams (a short buffer of 16000 us was seen beside a default one of
    // 15333), so there only the grants themselves are checked.
    const char* server = std::getenv("PLUMORA_SOUND_SERVER");
    if (!server || std::string(server) != "pipewire") {
        EXPECT_LT(short_one, normal);
    }
}

}  // namespace
}  // namespace plumora
