#include "audio/voice.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plumora {

namespace {

// Ratios are taken in double and only then narrowed, so the f32 products see
// the same values whatever the magnitudes of the times involved.
// `den` > 0. A ratio at or past 1 needs no division: it clamps to 1 either way.
inline float ratio01(double num, double den) {
    if (num >= den) {
        return 1.0f;
    }
    return static_cast<float>(std::clamp(num / den, 0.0, 1.0));
}

inline double remaining_seconds(const Voice& v) { return (v.end - v.position) / v.rate(); }

// Removes the voices for which `remove` is true, keeping the order of the
// rest; `remove` may change the voices it keeps. Never allocates.
template <class Pred>
void remove_if_ordered(VoiceList& voices, Pred remove) {
    auto out = voices.begin();
    for (auto it = voices.begin(); it != voices.end(); ++it) {
        if (remove(*it)) {
            continue;
        }
        if (out != it) {
            *out = std::move(*it);
        }
        ++out;
    }
    voices.erase(out, voices.end());
}

}  // namespace

Voice make_voice(const Sound& sound, WavFileRef wav) {
    Voice v;
    const double rate = wav->sample_rate;
    const auto frames = static_cast<double>(wav->frames);
    double end = std::min(std::ceil(sound.end * rate), frames);
    // A hand-edited trim can compute to no frames at all (or to NaN); keep at
    // least the first frame so that every read stays inside the file.
    if (!(end >= 1.0)) {
        end = 1.0;
    }
    double start = std::min(std::floor(sound.start * rate), end - 1.0);
    if (std::isnan(start)) {
        start = 0.0;
    }
    v.id = sound.id;
    v.wav = std::move(wav);
    v.start = start;
    v.end = end;
    v.position = start;
    v.fade_in = sound.fade_in;
    v.fade_out = sound.fade_out;
    v.stop_length = sound.fade_out;
    v.gain = sound.gain;
    v.looping = sound.looping;
    return v;
}

Expected<Voice> load_voice(const std::filesystem::path& path, const Sound& sound) {
    auto wav = open_wav(path);
    if (!wav) {
        return Expected<Voice>::failure(wav.error());
    }
    return make_voice(sound, std::move(wav).value());
}

namespace {

// The envelope and the crossfade factor together, with the time left to the
// trim end worked out at most once.
struct Levels {
    float envelope;
    float crossfade;
};

[[gnu::always_inline]] inline Levels voice_levels(const Voice& v, bool wrapping) {
    const bool needs_remaining = v.crossfade_out > 0.0 || (!wrapping && v.fade_out > 0.0 && !v.state.stopping());
    const double remaining = needs_remaining ? remaining_seconds(v) : 0.0;

    float base = 1.0f;
    if (v.fade_in > 0.0) {
        base = ratio01(v.elapsed, v.fade_in);
    }
    if (v.state.stopping()) {
        base = v.stop_length <= 0.0 ? v.state.start_gain
                                    : v.state.start_gain * ratio01(v.state.remaining, v.stop_length);
    } else if (!wrapping && v.fade_out > 0.0) {
        base *= ratio01(remaining, v.fade_out);
    }

    float f = 1.0f;
    if (v.crossfade_in > 0.0) {
        f = ratio01(v.elapsed, v.crossfade_in);
    }
    if (v.crossfade_out > 0.0) {
        f *= ratio01(remaining, v.crossfade_out);
    }
    return {base, f};
}

}  // namespace

float voice_envelope(const Voice& v, bool wrapping) { return voice_levels(v, wrapping).envelope; }

float voice_crossfade_factor(const Voice& v) { return voice_levels(v, true).crossfade; }

std::optional<StereoFrame> render_voice_frame(Voice& v, double frame_seconds, bool wrap) {
    const bool wrapping = v.looping || wrap;
    if (v.position >= v.end) {
        if (!wrapping) {
            return std::nullopt;
        }
        v.position = v.start + std::fmod(v.position - v.start, v.end - v.start);
    }
    if (v.state.stopping() && v.state.remaining <= 0.0) {
        return std::nullopt;
    }

    const double pos = v.position;
    const double whole = std::trunc(pos);
    const std::uint64_t i0 = whole > 0.0 ? static_cast<std::uint64_t>(whole) : 0;
    const auto last = static_cast<std::uint64_t>(v.end) - 1;
    const std::uint64_t i1 = std::min(i0 + 1, last);
    const StereoFrame a = read_wav_frame(*v.wav, i0);
    const StereoFrame b = read_wav_frame(*v.wav, i1);

    const Levels levels = voice_levels(v, wrapping);
    const float k = (levels.envelope * v.gain) * levels.crossfade;

    v.position += v.rate() * frame_seconds;
    v.elapsed += frame_seconds;
    if (v.state.stopping()) {
        v.state.remaining -= frame_seconds;
    }

    const auto f = static_cast<float>(pos - whole);
    const float left = ((b.left - a.left) * f + a.left) * k;
    const float right = ((b.right - a.right) * f + a.right) * k;
    // Comparisons with NaN are false, so a NaN sample never becomes the peak.
    const float al = std::fabs(left);
    const float ar = std::fabs(right);
    if (al > v.peak) {
        v.peak = al;
    }
    if (ar > v.peak) {
        v.peak = ar;
    }
    return StereoFrame{left, right};
}

void begin_voice_stop(Voice& v, double length) {
    // Only the voice's own looping hides the end fade here; the transport
    // loop is not considered.
    const Levels levels = voice_levels(v, v.looping);
    v.state.start_gain = levels.envelope * levels.crossfade;
    v.state.kind = VoiceState::Kind::Stopping;
    v.state.remaining = length;
    v.stop_length = length;
    v.crossfade_in = 0.0;
    v.crossfade_out = 0.0;
}

void mix_voices(VoiceList& voices, double frame_seconds, bool transport_loop, StereoFrame& sum,
                bool& changed) {
    remove_if_ordered(voices, [&](Voice& v) {
        auto frame = render_voice_frame(v, frame_seconds, transport_loop && v.state.playing());
        if (!frame) {
            changed = true;
            return true;
        }
        sum.left += frame->left;
        sum.right += frame->right;
        return false;
    });
}

void stop_sound_voices(VoiceList& voices, const std::string& id, bool fully_paused) {
    remove_if_ordered(voices, [&](Voice& v) {
        if (v.id != id) {
            return false;
        }
        if (fully_paused || v.fade_out <= 0.0) {
            return true;
        }
        if (v.state.playing()) {
            begin_voice_stop(v, v.fade_out);
        }
        return false;
    });
}

double crossfade_board_voices(VoiceList& voices, double crossfade, const Voice& new_voice,
                              bool transport_loop, bool fully_paused) {
    double longest = 0.0;
    const double half_new = 0.5 * (new_voice.end - new_voice.start) / new_voice.rate();
    remove_if_ordered(voices, [&](Voice& v) {
        if (!v.board || !v.state.playing()) {
            return false;
        }
        const double a = (v.looping || transport_loop) ? crossfade
                                                       : std::min(crossfade, remaining_seconds(v));
        const double x = std::min(a, half_new);
        if (x <= 0.0 || fully_paused) {
            return true;
        }
        begin_voice_stop(v, x);
        longest = std::max(longest, x);
        return false;
    });
    return longest;
}

void remove_board_voices(VoiceList& voices) {
    remove_if_ordered(voices, [](const Voice& v) { return v.board; });
}

void remove_voices_of_sounds(VoiceList& voices, const SoundIdSet& ids) {
    remove_if_ordered(voices, [&](const Voice& v) { return ids.count(v.id) != 0; });
}

std::vector<std::string> collect_voice_ids(const VoiceList& voices) {
    std::vector<std::string> ids;
    ids.reserve(voices.size());
    for (const Voice& v : voices) {
        ids.push_back(v.id);
    }
    return ids;
}

std::vector<std::pair<std::string, float>> collect_voice_levels(
    VoiceList& voices, std::optional<std::pair<std::string, float>> extra) {
    std::vector<std::pair<std::string, float>> levels;
    levels.reserve(voices.size() + (extra ? 1 : 0));
    for (Voice& v : voices) {
        levels.emplace_back(v.id, v.peak);
        v.peak = 0.0f;
    }
    if (extra) {
        levels.push_back(std::move(*extra));
    }
    return levels;
}

}  // namespace plumora
