/*
 * MixerHarness builds an EngineState wired to both channels and calls its float output callback
 * directly. SoundFiles writes constant-valued WAV files to a temporary folder and wraps them as
 * voices or playlist tracks. Tests send commands, render with run, then read reports or inspect
 * the state.
 */
#pragma once

// Drives the mixer on buffers, with no device: commands go in through a real
// channel, reports come out through a real one.

#include <memory>
#include <string>
#include <vector>

#include "frames/route_streams.hpp"
#include "library/records.hpp"
#include "mixer/engine_channels.hpp"
#include "mixer/mixer.hpp"
#include "mixer/mixer_internal.hpp"
#include "playlist/playlist.hpp"
#include "support/wav_fixture.hpp"
#include "voice/voice.hpp"
#include "voice/wav.hpp"

namespace plumora::testing {

class MixerHarness {
  public:
    // Defaults to stereo at 8000 Hz. The harness keeps the sender and the status receiver; the
    // state owns the other two ends.
    explicit MixerHarness(std::size_t channels = 2, double rate = 8000.0,
                          std::shared_ptr<RouteSinks> sinks = nullptr) {
        auto [tx, rx] = make_engine_command_channel();
        auto [stx, srx] = make_playback_status_channel();
        sender = tx;
        status_rx = std::make_unique<PlaybackStatusReceiver>(std::move(srx));
        state = std::make_unique<EngineState>(std::move(rx), std::move(stx), std::move(sinks),
                                              channels, rate);
    }

    void send(EngineCommand command) { ASSERT_TRUE(sender.send(std::move(command))); }

    std::vector<float> run(std::size_t frames) {
        // Prefilled with 123 so any sample the callback leaves unwritten stands out.
        std::vector<float> out(frames * state->channels, 123.0f);
        engine_output_callback_f32(*state, out.data(), frames);
        return out;
    }
    // Left channel of `frames` frames rendered one callback per frame.
    std::vector<float> run_frames(std::size_t frames) {
        std::vector<float> left;
        for (std::size_t i = 0; i < frames; ++i) {
            left.push_back(run(1)[0]);
        }
        return left;
    }

    std::vector<PlaybackStatus> reports() {
        std::vector<PlaybackStatus> out;
        bool closed = false;
        // A zero wait collects only reports already queued and leaves the channel open.
        while (auto s = status_rx->receive_for(0, closed)) {
            out.push_back(std::move(*s));
        }
        return out;
    }

    EngineCommandSender sender;
    std::unique_ptr<PlaybackStatusReceiver> status_rx;
    std::unique_ptr<EngineState> state;
};

inline Sound test_sound(const std::string& id, double start, double end) {
    Sound s;
    s.id = id;
    s.name = "Sound " + id;
    s.start = start;
    s.end = end;
    // Gain 1 makes the rendered level the sample value times the volume, which the tests' expected
    // numbers assume.
    s.gain = 1.0f;
    return s;
}

// Files and voices at 8 kHz with a constant sample value.
class SoundFiles {
  public:
    WavFileRef constant(std::size_t frames, int value = 16384, std::uint32_t rate = 8000) {
        auto wav = open_wav(
            dir_.write("c" + std::to_string(n_++) + ".wav", constant_mono16(rate, frames, value)));
        // A file that fails to open gives a null reference instead of an error.
        return wav.has_value() ? *wav : nullptr;
    }
    // A voice of `seconds` of a constant 0.5 (or value / 32768).
    Voice voice(const std::string& id, double seconds, int value = 16384) {
        // Frames assume 8 kHz and seconds * 8000 is truncated, so 0.01 s is 80 frames.
        auto frames = static_cast<std::size_t>(seconds * 8000.0);
        return make_voice(test_sound(id, 0.0, seconds), constant(frames, value));
    }
    PlaylistTrack track(const std::string& id, double seconds, int value = 16384) {
        auto frames = static_cast<std::size_t>(seconds * 8000.0);
        return PlaylistTrack{test_sound(id, 0.0, seconds), constant(frames, value)};
    }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    int n_ = 0;
};

}  // namespace plumora::testing
