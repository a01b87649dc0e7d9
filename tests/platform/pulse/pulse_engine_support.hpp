#pragma once

// What the tests of the engine on the test sound server play and measure.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio_device/device_layer.hpp"
#include "support/eventually.hpp"
#include "support/virtual_audio/virtual_devices.hpp"
#include "voice/voice.hpp"

namespace plumora::testing {

// Amplitude of the `hz` component of the left channel of `stereo` (Goertzel
// under a Hann window, which keeps a tone's leakage into another frequency
// far below what the tests call absent even over a short piece).
// A busy machine makes streams underrun, which cuts the capture into pieces
// of sound between stretches of exact silence, as short as a route's 16 ms
// buffer when the machine is starved: each piece of at least 10 ms is
// measured on its own and the median counts.
inline double tone_level(const std::vector<float>& stereo, double hz) {
    const std::size_t frames = stereo.size() / 2;
    auto level = [&](std::size_t from, std::size_t to) {
        const double n = static_cast<double>(to - from);
        std::complex<double> sum = 0;
        double weights = 0;
        for (std::size_t i = from; i < to; ++i) {
            const double t = static_cast<double>(i - from);
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * t / n);
            sum += w * static_cast<double>(stereo[2 * i]) *
                   std::polar(1.0, -2 * M_PI * hz * t / 48000.0);
            weights += w;
        }
        return 2 * std::abs(sum) / weights;
    };
    std::vector<double> levels;
    auto close = [&](std::size_t from, std::size_t to) {
        if (to > from && to - from >= 480) levels.push_back(level(from, to));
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

inline Voice tone_voice(double hz, float amplitude, double seconds,
                        const std::string& id = "tone") {
    const std::size_t frames = static_cast<std::size_t>(48000 * seconds);
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = samples[2 * i + 1] =
            amplitude *
            static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000.0));
    }
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("plumora-pulse-" + id + "-" + std::to_string(::getpid()) + ".wav");
    EXPECT_TRUE(write_float_wav(path, 48000, 2, samples).ok());
    Sound sound;
    sound.id = id;
    sound.duration = seconds;
    sound.end = seconds;
    Result<Voice> voice = load_voice(path, sound);
    std::filesystem::remove(path);
    EXPECT_TRUE(voice) << voice.error();
    return std::move(voice).value();
}

// The device of `host` with the shown name, an output or an input.
inline Result<AudioDevicePtr> test_device(AudioHost& host, bool output, const std::string& name) {
    auto devices = host.devices();
    if (!devices) return Failure{devices.error()};
    for (const auto& d : devices.value()) {
        if (d->is_output() == output && d->name() == name) return d;
    }
    return Failure{"no " + name};
}

// What a record stream has heard so far, interleaved stereo.
struct HeardStereo {
    std::mutex m;
    std::vector<float> stereo;
};

// A started record stream of `device` that keeps all it hears in `heard`.
inline Result<AudioStreamPtr> record_stereo(AudioDevice& device,
                                            std::shared_ptr<HeardStereo> heard) {
    auto stream = device.build_input_stream(
        StreamConfig{2, 48000}, InputCallbackF32([heard](std::span<const float> b) {
            std::lock_guard<std::mutex> lock(heard->m);
            heard->stereo.insert(heard->stereo.end(), b.begin(), b.end());
        }),
        {});
    if (!stream) return stream;
    if (Status started = stream.value()->start(); started.failed()) return Failure{started.error()};
    return stream;
}

// What the test microphones hear: a 1 kHz tone at 0.25 played into "Mic
// Feed", from a stream started on a device of `host`.
inline Result<AudioStreamPtr> play_microphone_tone(AudioHost& host) {
    auto feed = test_device(host, true, "Mic Feed");
    if (!feed) return Failure{feed.error()};
    auto phase = std::make_shared<double>(0.0);
    auto tone = feed.value()->build_output_stream(
        StreamConfig{2, 48000}, OutputCallbackF32([phase](std::span<float> b) {
            for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
                b[i] = b[i + 1] = 0.25f * static_cast<float>(std::sin(*phase));
                *phase += 2 * M_PI * 1000.0 / 48000.0;
            }
        }),
        {});
    if (!tone) return tone;
    if (Status started = tone.value()->start(); started.failed()) return Failure{started.error()};
    return tone;
}

// For a failure's message: the level of the microphones' 1 kHz tone in
// 300 ms of what "Test Microphone" itself hears, which tells a route that
// lost the microphone from a test server whose microphone is silent.
inline std::string what_the_test_microphone_hears(AudioHost& host) {
    auto mic = test_device(host, false, "Test Microphone");
    if (!mic) return mic.error();
    auto heard = std::make_shared<HeardStereo>();
    auto stream = record_stereo(*mic.value(), heard);
    if (!stream) return stream.error();
    const bool full = eventually([&] {
        std::lock_guard<std::mutex> lock(heard->m);
        return heard->stereo.size() >= 2u * 14400;
    });
    stream.value().reset();
    std::lock_guard<std::mutex> lock(heard->m);
    return "the test microphone's own 1 kHz level " +
           std::to_string(tone_level(heard->stereo, 1000)) +
           (full ? "" : " (it gave less than 300 ms)");
}

}  // namespace plumora::testing
