#pragma once

// The mixer: the data callback of the default output stream and the sole
// owner of all playback state. Commands come in through `commands`, reports go
// out through `status`; nothing else touches the state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "frames/route_streams.hpp"
#include "mixer/engine_channels.hpp"
#include "playlist/playlist.hpp"
#include "voice/frame.hpp"
#include "voice/voice.hpp"

namespace plumora {

// At most this many board and layered voices play at once.
inline constexpr std::size_t kMaxVoices = 16;
// Commands applied per callback at most; the rest wait for the next one.
inline constexpr std::size_t kMaxCommandsPerCallback = 64;
// Frames rendered together, voice by voice, before they are faded, routed
// and written one by one.
inline constexpr std::size_t kMixBlockFrames = 256;

struct EngineState {
    EngineState(EngineCommandReceiver commands, PlaybackStatusSender status,
                std::shared_ptr<RouteSinks> route_sinks, std::size_t channels, double sample_rate);

    EngineCommandReceiver commands;
    PlaybackStatusSender status;
    std::optional<PlaylistPlayer> playlist;
    VoiceList voices;  // start order, at most kMaxVoices, room reserved up front
    double fade_gain = 1.0;
    double fade_remaining = 0.0;
    bool paused = false;
    std::shared_ptr<RouteSinks> route_sinks;  // null: no routes at all
    double play_fade = 0.25;
    double pause_fade = 0.25;
    std::size_t channels = 2;
    double frame_seconds = 1.0 / 48000.0;
    double report_countdown = 0.0;
    float volume = 0.7f;
    float mix_peak = 0.0f;
    bool transport_loop = false;
    // The name of a sound whose file was found cut short, until reported.
    std::string cut_short;
    // Where a block of frames is summed; part of the state so that the
    // callback needs neither the heap nor a large stack frame.
    std::array<StereoFrame, kMixBlockFrames> mix_block{};

    // Paused with the pause fade run out: nothing renders or advances.
    bool fully_paused() const { return paused && fade_gain == 0.0; }
    // The play queue has a current track.
    bool queue_active() const { return playlist && playlist->current.has_value(); }
};

// The mixer's data callback over a whole device buffer of `buffer.size() /
// state.channels` interleaved frames; every sample of them is written, and
// samples of a trailing partial frame are set to silence. Called on the output
// stream's thread only; never waits, and allocates only to build a report and
// when the queue starts a track. One name for every format, so that the
// stream's callback passes on whatever buffer it is given.
void engine_output_callback(EngineState& state, std::span<float> buffer) noexcept;
void engine_output_callback(EngineState& state, std::span<std::int16_t> buffer) noexcept;
void engine_output_callback(EngineState& state, std::span<std::uint16_t> buffer) noexcept;

}  // namespace plumora
