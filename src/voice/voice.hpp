#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "library/records.hpp"
#include "voice/frame.hpp"
#include "voice/wav.hpp"

namespace plumora {

// A stopping voice falls from start_gain to silence over stop_length seconds.
struct VoiceState {
    enum class Kind { Playing, Stopping };
    Kind kind = Kind::Playing;
    double remaining = 0.0;   // seconds left in the stop fade (Stopping only)
    float start_gain = 0.0f;  // level the stop fade starts from (Stopping only)

    bool playing() const { return kind == Kind::Playing; }
    bool stopping() const { return kind == Kind::Stopping; }
};

// One playing instance of one sound, read straight from its shared mapping.
// Positions are in file frames (whole numbers for start and end), times in
// seconds. Owned by exactly one list: the mixer's, or a queue player slot.
struct Voice {
    VoiceState state;
    std::string id;
    std::string name;  // the sound's, for a report that names it (board voices)
    WavFileRef wav;
    double start = 0.0;
    double end = 0.0;
    double position = 0.0;
    double elapsed = 0.0;
    double fade_in = 0.0;
    double fade_out = 0.0;
    double crossfade_in = 0.0;
    double crossfade_out = 0.0;
    double stop_length = 0.0;
    float gain = 1.0f;
    float peak = 0.0f;
    bool looping = false;
    bool board = false;

    // File frames per second.
    double rate() const { return wav->sample_rate; }
};

using SoundIdSet = std::set<std::string>;

// Seconds left to the trim end at the voice's position.
inline double remaining_seconds(const Voice& voice) {
    return (voice.end - voice.position) / voice.rate();
}

// At most the time left at any of the voice's next `frames` frames, without
// looking at each: the time left only shrinks as the position grows, so a
// position past the last of them (a frame beyond, for the rounding of the
// steps) bounds it from below.
inline double least_remaining_seconds(const Voice& voice, double frame_seconds,
                                      std::size_t frames) {
    const double bound =
        voice.position + static_cast<double>(frames) * voice.rate() * frame_seconds + 1.0;
    return (voice.end - bound) / voice.rate();
}

// The voice of `sound` over an already opened file: trim range in frames,
// fades, gain and looping from the sound, Playing, not a board voice. Also
// how the play queue builds its track voices.
Voice make_voice(const Sound& sound, WavFileRef wav);

// open_wav, then make_voice; the failure text is open_wav's, unchanged.
Result<Voice> load_voice(const std::filesystem::path& path, const Sound& sound);

// The next output frame, or nothing when the voice has ended; advances the
// voice. `wrap` makes it wrap at its trim end as a looping voice does.
// Allocation- and lock-free.
std::optional<StereoFrame> render_voice_frame(Voice& voice, double frame_seconds, bool wrap);

// The voice's next `frames` frames, each added to the matching entry of
// `sums`: the same samples and the same final state as that many calls of
// render_voice_frame, without deciding the sample format and the fades anew
// for every frame while nothing fades. Gives the number of frames produced;
// fewer than `frames` means the voice ended after them.
std::size_t render_voice_block(Voice& voice, double frame_seconds, bool wrap, StereoFrame* sums,
                               std::size_t frames);

// Switches to Stopping with a linear fall to silence over `length` seconds.
void begin_voice_stop(Voice& voice, double length);

// The list operations; every removal keeps the order of the rest.
using VoiceList = std::vector<Voice>;

void mix_voices(VoiceList& voices, double frame_seconds, bool transport_loop, StereoFrame& sum,
                bool& changed);
// mix_voices for `frames` consecutive frames at once, frame i going to sums[i].
// A voice whose file was found cut short ends after the block; the name of
// the first such sound is moved into `cut_short` when that is empty (a move,
// so the callback neither allocates nor frees).
void mix_voices(VoiceList& voices, double frame_seconds, bool transport_loop, StereoFrame* sums,
                std::size_t frames, bool& changed, std::string* cut_short = nullptr);
void stop_sound_voices(VoiceList& voices, const std::string& id, bool fully_paused);
// Returns the longest stop fade started (0 when none).
double crossfade_board_voices(VoiceList& voices, double crossfade, const Voice& new_voice,
                              bool transport_loop, bool fully_paused);
void remove_board_voices(VoiceList& voices);
void remove_voices_of_sounds(VoiceList& voices, const SoundIdSet& ids);
std::vector<std::string> collect_voice_ids(const VoiceList& voices);
// Reads and resets every voice's peak, then appends `extra` when given.
std::vector<std::pair<std::string, float>> collect_voice_levels(
    VoiceList& voices, std::optional<std::pair<std::string, float>> extra);

}  // namespace plumora
