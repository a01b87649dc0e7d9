/*
 * Runs the mixer inside the audio device's callback. Each call drains a bounded number of queued
 * commands into EngineState, through one apply overload per command kind. It then renders the
 * playlist queue and the voices into a stereo sum, block by block. Each frame is metered, then the
 * transport fade and the volume are applied; the frame feeds the routes and is written in the
 * device's sample format through a writer type. A status report goes out when a command, the full
 * pause or the queue changed, or when the report timer runs out. Commands reach the state only
 * through try_receive, and reports leave only through the status sender.
 */
#include "mixer/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "frames/frame_ring.hpp"
#include "mixer/mixer_internal.hpp"
#include "voice/frame.hpp"

namespace plumora {

namespace {

void resume(EngineState& s) {
    if (!s.paused) {
        return;
    }
    s.paused = false;
    s.fade_remaining = s.play_fade;
    // transport_fade_step moves only while time remains, so a zero fade sets the gain itself.
    if (s.play_fade == 0.0) {
        s.fade_gain = 1.0;
    }
}

// Appends to the voice list without ever growing it past its reserved room:
// the oldest voice goes first, at once, whatever its state.
void append_voice(EngineState& s, Voice voice) {
    // Erasing the oldest before pushing keeps the size within the room reserved in the
    // constructor, so push_back does not reallocate inside the callback.
    if (s.voices.size() >= kMaxVoices) {
        s.voices.erase(s.voices.begin());
    }
    s.voices.push_back(std::move(voice));
}

void clamp_position(Voice& v, double seconds) {
    // Computes start + seconds * rate(), held in [start, end - 1]: a negative seek lands on start,
    // and one past the end lands on the last frame.
    double p = std::clamp(v.start + seconds * v.rate(), v.start, v.end - 1.0);
    // std::clamp passes a NaN through unchanged, so a NaN seek goes to start.
    if (std::isnan(p)) {
        p = v.start;
    }
    v.position = p;
}

void apply(EngineState& s, EngineCommand::Play&& c) {
    // Taken before the new voice or any queue track joins the list, so only a play from silence
    // gets the play fade-in.
    const bool nothing_playing = !s.playlist && s.voices.empty();
    Voice voice = std::move(c.voice);
    if (c.exclusive) {
        voice.board = true;
        if (s.playlist) {
            // The queue's current track carries on as a board voice and is
            // crossfaded out below with the rest of the board; its crossfade
            // tail and its tracks go at once.
            std::optional<PlaylistPlayer> queue = std::move(s.playlist);
            // A moved-from optional is still engaged, so it is reset explicitly to end the queue.
            s.playlist.reset();
            if (queue->current) {
                Voice current = std::move(*queue->current);
                current.board = true;
                append_voice(s, std::move(current));
            }
        }
        // The board voices already in the list, the former queue track among them, go through
        // crossfade_board_voices, whose result becomes the new voice's crossfade_in.
        voice.crossfade_in = crossfade_board_voices(s.voices, c.crossfade, voice, s.transport_loop,
                                                    s.fully_paused());
    }
    if (nothing_playing) {
        voice.fade_in = std::max(voice.fade_in, s.play_fade);
    }
    append_voice(s, std::move(voice));
    // A play always unpauses the mixer.
    if (s.paused) {
        resume(s);
    }
}

void apply(EngineState& s, EngineCommand::Seek&& c) {
    auto last = [&](auto pred) -> Voice* {
        for (auto it = s.voices.rbegin(); it != s.voices.rend(); ++it) {
            if (it->id == c.id && pred(*it)) {
                return &*it;
            }
        }
        return nullptr;
    };
    // Search order: the newest playing board voice with the id, then the queue, then the newest
    // voice with the id that is not stopping.
    Voice* target = last([](const Voice& v) { return v.state.playing() && v.board; });
    if (target == nullptr && s.playlist) {
        playlist_seek(*s.playlist, c.id, c.seconds);
        return;
    }
    if (target == nullptr) {
        target = last([](const Voice& v) { return !v.state.stopping(); });
    }
    if (target != nullptr) {
        clamp_position(*target, c.seconds);
    }
}

void apply(EngineState& s, EngineCommand::StartPlaylist&& c) {
    if (!s.voices.empty()) {
        remove_board_voices(s.voices);
    }
    // Only a queue started from silence, with no voices left and no queue before it, gets the play
    // fade-in on its first track.
    if (s.voices.empty() && !s.playlist && c.player.current) {
        c.player.current->fade_in = std::max(c.player.current->fade_in, s.play_fade);
    }
    // Any queue already running is replaced.
    s.playlist = std::move(c.player);
    if (s.paused) {
        resume(s);
    }
}

void apply(EngineState& s, EngineCommand::StopPlaylist&&) { s.playlist.reset(); }

void apply(EngineState& s, EngineCommand::SkipTrack&& c) {
    if (s.playlist) {
        playlist_skip(*s.playlist, c.backward);
    }
}

void apply(EngineState& s, EngineCommand::Stop&& c) {
    stop_sound_voices(s.voices, c.id, s.fully_paused());
}

void apply(EngineState& s, EngineCommand::RemoveSounds&& c) {
    remove_voices_of_sounds(s.voices, c.ids);
    // A queue holding any removed sound is dropped whole, not just that track.
    if (s.playlist && playlist_contains_any(*s.playlist, c.ids)) {
        s.playlist.reset();
    }
}

void apply(EngineState& s, EngineCommand::StopAll&&) {
    s.voices.clear();  // keeps the reserved room
    s.playlist.reset();
    // Stopping everything also cancels a pause and any fade in progress.
    s.fade_gain = 1.0;
    s.fade_remaining = 0.0;
    s.paused = false;
}

void apply(EngineState& s, EngineCommand::TogglePause&&) {
    if (s.paused) {
        resume(s);
        return;
    }
    // With nothing playing the toggle does nothing, so an idle mixer never becomes paused.
    if (!s.voices.empty() || s.playlist) {
        s.paused = true;
        s.fade_remaining = s.pause_fade;
        // A zero pause fade would leave transport_fade_step idle, so the gain drops at once.
        if (s.pause_fade == 0.0) {
            s.fade_gain = 0.0;
        }
    }
}

void apply(EngineState& s, EngineCommand::SetVolume&& c) { s.volume = c.volume; }

void apply(EngineState& s, EngineCommand::SetLoop&& c) { s.transport_loop = c.enabled; }

void apply(EngineState& s, EngineCommand::Resume&&) { resume(s); }

void apply(EngineState& s, EngineCommand::SetTransportFade&& c) {
    s.play_fade = c.play;
    s.pause_fade = c.pause;
}

// One frame of the transport fade: a straight line from the level reached
// to the target, landing on it exactly.
inline void transport_fade_step(double& gain, double& remaining, bool paused, double fs) {
    // Gain 0.5 with two frames left of a pause fade: the first step goes half the way, to 0.25,
    // and the second the whole way, to 0.
    if (remaining > 0.0) {
        const double target = paused ? 0.0 : 1.0;
        gain += std::min(fs / remaining, 1.0) * (target - gain);
        remaining = std::max(remaining - fs, 0.0);
        if (remaining == 0.0) {
            gain = target;
        }
    }
}

// How many of the next `frames` frames render before the mixer is fully
// paused. Only a pause fade reaching 0 can end rendering inside a buffer,
// and nothing resumes inside one, so the rendered frames come first.
std::size_t frames_before_full_pause(const EngineState& s, std::size_t frames) {
    if (!s.paused) {
        return frames;
    }
    // The fade is stepped on copies; the real gain and timer advance frame by frame in the render
    // loop.
    double gain = s.fade_gain;
    double remaining = s.fade_remaining;
    for (std::size_t i = 0; i < frames; ++i) {
        // Gain 1 with three frames of fade left renders three frames, at 1, 2/3 and 1/3, and
        // counting stops at the fourth.
        if (gain == 0.0) {
            return i;
        }
        transport_fade_step(gain, remaining, true, s.frame_seconds);
    }
    return frames;
}

struct F32Writer {
    using Sample = float;
    static float write(float v) noexcept { return output_sample_f32(v); }
    static constexpr float silence = 0.0f;
};
struct I16Writer {
    using Sample = std::int16_t;
    static std::int16_t write(float v) noexcept { return output_sample_i16(v); }
    static constexpr std::int16_t silence = 0;
};
struct U16Writer {
    using Sample = std::uint16_t;
    static std::uint16_t write(float v) noexcept { return output_sample_u16(v); }
    // 0x8000 is the midpoint of unsigned 16-bit samples, which is their silence.
    static constexpr std::uint16_t silence = 0x8000;
};

template <class W>
void run_callback(EngineState& s, typename W::Sample* data, std::size_t frames) noexcept {
    const bool fully_paused_before = s.fully_paused();
    bool changed = false;

    // The cap bounds the time spent here; commands beyond it wait in the queue for the next
    // callback.
    for (std::size_t n = 0; n < kMaxCommandsPerCallback; ++n) {
        std::optional<EngineCommand> command = s.commands.try_receive();
        if (!command) {
            break;
        }
        // Volume is not part of the report, so a volume change alone sends none.
        if (!std::holds_alternative<EngineCommand::SetVolume>(command->kind)) {
            changed = true;
        }
        apply_engine_command(s, std::move(*command));
    }

    const bool active_before = s.queue_active();
    // Taken after the commands, so a track change while rendering shows as a new number; tracks
    // count from 1, so 0 marks no queue.
    const std::size_t number_before = active_before ? s.playlist->index + 1 : 0;

    const std::size_t channels = s.channels;
    const double fs = s.frame_seconds;
    // Nothing to render (nothing plays, or everything is paused): the device
    // gets silence and the routes nothing, so that their rings run empty and
    // their streams, and this one, may rest. What a route plays from an empty
    // ring is silence too, and the next sound primes it from its first frame.
    const bool idle =
        (s.voices.empty() && !s.playlist) || (s.fully_paused() && s.fade_remaining == 0.0);
    if (idle) {
        std::fill(data, data + frames * channels, W::silence);
        s.commands.quiet();
    }
    // When idle the loop starts at its end and renders nothing.
    for (std::size_t done = idle ? frames : 0; done < frames;) {
        const std::size_t count = std::min(frames - done, kMixBlockFrames);
        StereoFrame* sums = s.mix_block.data();
        // Zeroed because the queue and the voices add into it, and frames past `rendered` must
        // stay silent.
        std::fill(sums, sums + count, StereoFrame{});

        // The queue and the voices render block-wise, each voice through
        // the whole block in turn; every frame still sees the queue first
        // and the voices in list order, as frame-by-frame mixing would.
        const std::size_t rendered = frames_before_full_pause(s, count);
        if (rendered > 0) {
            if (s.playlist) {
                playlist_next_frames(*s.playlist, fs, s.transport_loop, sums, rendered);
            }
            mix_voices(s.voices, fs, s.transport_loop, sums, rendered, changed, &s.cut_short);
        }

        for (std::size_t i = 0; i < count; ++i) {
            StereoFrame sum = sums[i];

            // NaN compares false and never becomes the peak.
            const float al = std::fabs(sum.left);
            const float ar = std::fabs(sum.right);
            // The peak is taken before the fade and the volume, and it is kept until a report
            // reads and clears it.
            if (al > s.mix_peak) {
                s.mix_peak = al;
            }
            if (ar > s.mix_peak) {
                s.mix_peak = ar;
            }

            const auto gain = static_cast<float>(s.fade_gain);
            sum.left *= gain;
            sum.right *= gain;
            // Stepped after the gain is applied, in the same order as frames_before_full_pause, so
            // its count matches the frame where the gain reaches 0.
            transport_fade_step(s.fade_gain, s.fade_remaining, s.paused, fs);

            // Routes get the faded frame and the volume; when push_frame_to_routes answers true,
            // the device's frame is silenced.
            const bool monitor =
                s.route_sinks ? push_frame_to_routes(*s.route_sinks,
                                                     RouteFrame{sum.left, sum.right}, s.volume)
                              : false;

            // With no device channels only the routes are fed.
            if (channels == 0) {
                continue;
            }
            typename W::Sample* out = data + (done + i) * channels;
            if (monitor) {
                std::fill(out, out + channels, W::silence);
                continue;
            }
            if (channels == 1) {
                // Mono takes the mean of both sides.
                out[0] = W::write((sum.left + sum.right) * 0.5f * s.volume);
                continue;
            }
            out[0] = W::write(sum.left * s.volume);
            out[1] = W::write(sum.right * s.volume);
            // Channels past the second get silence.
            std::fill(out + 2, out + channels, W::silence);
        }
        done += count;
    }

    const bool active = s.queue_active();
    // With nothing left to play the transport returns to unpaused at full gain, so an empty mixer
    // never stays paused.
    if (!active && s.voices.empty()) {
        s.fade_gain = 1.0;
        s.fade_remaining = 0.0;
        s.paused = false;
    }
    // 480 frames at 48 kHz take 0.01 s off the timer.
    s.report_countdown -= static_cast<double>(frames) * fs;
    const bool fully_paused_now = s.fully_paused();

    // Reports go out on any command but a volume change, and on a change of full pause, of queue
    // activity or of track. Otherwise they go out on the timer, and then only while something
    // plays and the mixer is not fully paused.
    const bool report =
        changed || fully_paused_now != fully_paused_before || active != active_before ||
        (active && s.playlist->index + 1 != number_before) ||
        (s.report_countdown <= 0.0 && !fully_paused_now && (!s.voices.empty() || active));
    if (report) {
        // During a fade the next timed report comes after 16 ms, so the reported gain follows the
        // fade; otherwise after 100 ms.
        s.report_countdown = s.fade_remaining > 0.0 ? 0.016 : 0.1;
        s.status.send(build_playback_status(s));
    }

    // A queue that is no longer active is dropped after the report, which already shows no queue.
    if (s.playlist && !active) {
        s.playlist.reset();
    }
}

template <class W>
void run_callback_span(EngineState& s, std::span<typename W::Sample> buffer) noexcept {
    // Zero channels count as one, so the division stays defined.
    const std::size_t channels = s.channels == 0 ? 1 : s.channels;
    const std::size_t frames = buffer.size() / channels;
    run_callback<W>(s, buffer.data(), frames);
    // Samples past the last whole frame are silenced: a 1001-sample stereo buffer renders 500
    // frames and silences its last sample.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(frames * channels), buffer.end(),
              W::silence);
}

}  // namespace

EngineState::EngineState(EngineCommandReceiver commands_, PlaybackStatusSender status_,
                         std::shared_ptr<RouteSinks> route_sinks_, std::size_t channels_,
                         double sample_rate)
    : commands(std::move(commands_)),
      status(std::move(status_)),
      route_sinks(std::move(route_sinks_)),
      channels(channels_),
      frame_seconds(1.0 / sample_rate) {
    voices.reserve(kMaxVoices);
}

void apply_engine_command(EngineState& state, EngineCommand command) {
    // Each kind goes, moved, to its own apply overload above.
    std::visit([&](auto&& kind) { apply(state, std::move(kind)); }, std::move(command.kind));
}

PlaybackStatus build_playback_status(EngineState& s) {
    PlaybackStatus st;
    // The cut-short name goes out in one report only and is then cleared.
    st.cut_short = std::move(s.cut_short);
    s.cut_short.clear();
    st.paused = s.paused;
    st.ids = collect_voice_ids(s.voices);
    Voice* queue_voice = s.queue_active() ? &*s.playlist->current : nullptr;
    if (queue_voice != nullptr) {
        // Index 2 in a list of five tracks reports number 3 and count 5.
        st.queue =
            PlaybackQueueStatus{s.playlist->index + 1, s.playlist->tracks.size(), queue_voice->id};
    }

    // Cursor order: the newest playing board voice, then the queue's track, then the newest
    // playing voice of any kind.
    const Voice* cursor = nullptr;
    for (auto it = s.voices.rbegin(); it != s.voices.rend() && cursor == nullptr; ++it) {
        if (it->state.playing() && it->board) {
            cursor = &*it;
        }
    }
    if (cursor == nullptr) {
        cursor = queue_voice;
    }
    for (auto it = s.voices.rbegin(); it != s.voices.rend() && cursor == nullptr; ++it) {
        if (it->state.playing()) {
            cursor = &*it;
        }
    }
    if (cursor != nullptr) {
        // Positions are divided by rate() to give seconds from the trim start, and the trim length
        // is divided the same way.
        st.cursor = PlaybackCursor{cursor->id, (cursor->position - cursor->start) / cursor->rate(),
                                   (cursor->end - cursor->start) / cursor->rate()};
    }

    std::optional<std::pair<std::string, float>> extra;
    if (queue_voice != nullptr) {
        // The queue track's level joins the voice levels; its peak restarts at 0, as the mix peak
        // does below, so the next report shows only what came after this one.
        extra.emplace(queue_voice->id, queue_voice->peak);
        queue_voice->peak = 0.0f;
    }
    st.levels = collect_voice_levels(s.voices, std::move(extra));
    st.mix_peak = s.mix_peak;
    s.mix_peak = 0.0f;
    st.fade_gain = s.fade_gain;
    return st;
}

void engine_output_callback_f32(EngineState& state, float* data, std::size_t frames) noexcept {
    run_callback<F32Writer>(state, data, frames);
}
void engine_output_callback_u16(EngineState& state, std::uint16_t* data,
                                std::size_t frames) noexcept {
    run_callback<U16Writer>(state, data, frames);
}
void engine_output_callback(EngineState& state, std::span<float> buffer) noexcept {
    run_callback_span<F32Writer>(state, buffer);
}
void engine_output_callback(EngineState& state, std::span<std::int16_t> buffer) noexcept {
    run_callback_span<I16Writer>(state, buffer);
}
void engine_output_callback(EngineState& state, std::span<std::uint16_t> buffer) noexcept {
    run_callback_span<U16Writer>(state, buffer);
}

}  // namespace plumora
