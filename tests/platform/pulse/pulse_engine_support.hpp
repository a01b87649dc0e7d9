#pragma once

// What the tests of the engine on the test sound server play and measure.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_device/device_layer.hpp"
#include "pulse_test_support.hpp"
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
// Feed" by pacat with a second of buffer, started again whenever it ends (a
// server restart ends it). A feed from a stream of the test's own, with the
// program's short buffer, went silent for most of a second on a starved
// machine, and the routes then carried that silence; the server keeps
// playing from its buffer however late pacat runs.
class MicrophoneFeed {
  public:
    explicit MicrophoneFeed(pid_t group) : group_(group) {}
    MicrophoneFeed(const MicrophoneFeed&) = delete;
    MicrophoneFeed& operator=(const MicrophoneFeed&) = delete;
    ~MicrophoneFeed() {
        ::kill(-group_, SIGKILL);
        ::waitpid(group_, nullptr, 0);
    }

  private:
    pid_t group_;
};

inline Result<std::unique_ptr<MicrophoneFeed>> play_microphone_tone() {
    const std::optional<std::string> dir = pulse_dir();
    if (!dir) return Failure{"no test sound server"};
    // 30 s of the tone: a whole number of its 48-frame periods, so the
    // restarted file joins on without a click.
    const std::string tone = *dir + "/microphone-tone.f32";
    if (!std::filesystem::exists(tone)) {
        std::vector<float> samples(2 * 48000 * 30);
        for (std::size_t i = 0; i < samples.size() / 2; ++i) {
            samples[2 * i] = samples[2 * i + 1] =
                0.25f *
                static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
        }
        std::ofstream(tone, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));
    }
    const std::string loop =
        "while :; do pacat --playback --device=mic_feed --raw --format=float32le"
        " --rate=48000 --channels=2 --latency-msec=1000 '" +
        tone + "' >/dev/null 2>&1; sleep 0.1; done";
    const pid_t child = ::fork();
    if (child < 0) return Failure{"fork failed"};
    if (child == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(child, child);
    auto feed = std::make_unique<MicrophoneFeed>(child);
    // Playing once the server lists pacat's stream on "Mic Feed".
    if (!eventually([] {
            return run_command("pactl list sink-inputs 2>/dev/null | grep -ci pacat") != "0";
        })) {
        return Failure{"pacat did not start playing into Mic Feed"};
    }
    return feed;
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
