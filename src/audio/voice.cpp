#include "audio/voice.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The levels with the values that every frame advances given apart, so that
// a block of frames can keep them in registers.
[[gnu::always_inline]] inline Levels levels_at(const Voice& v, bool wrapping, double position, double elapsed,
                                               double stop_remaining) {
    const bool stopping = v.state.stopping();
    const bool needs_remaining = v.crossfade_out > 0.0 || (!wrapping && v.fade_out > 0.0 && !stopping);
    const double remaining = needs_remaining ? (v.end - position) / v.rate() : 0.0;

    float base = 1.0f;
    if (v.fade_in > 0.0) {
        base = ratio01(elapsed, v.fade_in);
    }
    if (stopping) {
        base = v.stop_length <= 0.0 ? v.state.start_gain : v.state.start_gain * ratio01(stop_remaining, v.stop_length);
    } else if (!wrapping && v.fade_out > 0.0) {
        base *= ratio01(remaining, v.fade_out);
    }

    float f = 1.0f;
    if (v.crossfade_in > 0.0) {
        f = ratio01(elapsed, v.crossfade_in);
    }
    if (v.crossfade_out > 0.0) {
        f *= ratio01(remaining, v.crossfade_out);
    }
    return {base, f};
}

[[gnu::always_inline]] inline Levels voice_levels(const Voice& v, bool wrapping) {
    return levels_at(v, wrapping, v.position, v.elapsed, v.state.remaining);
}

}  // namespace

float voice_envelope(const Voice& v, bool wrapping) { return voice_levels(v, wrapping).envelope; }

float voice_crossfade_factor(const Voice& v) { return voice_levels(v, true).crossfade; }

namespace {

// Frame reads with the sample layout fixed at compile time, so that a block
// of frames decodes without deciding the format again for every sample.
template <std::uint64_t Bytes, std::uint16_t Format, std::uint64_t Channels>
struct FixedReader {
    const std::uint8_t* data;

    [[gnu::always_inline]] StereoFrame operator()(std::uint64_t k) const {
        const std::uint8_t* p = data + k * Channels * Bytes;
        const float left = wav_detail::read_sample(Format, Bytes, p);
        if constexpr (Channels == 2) {
            return {left, wav_detail::read_sample(Format, Bytes, p + Bytes)};
        } else {
            return {left, left};
        }
    }
};

struct AnyReader {
    const WavFile* wav;

    [[gnu::always_inline]] StereoFrame operator()(std::uint64_t k) const { return read_wav_frame(*wav, k); }
};

// The sample end of a frame: frames i0 and i1 interpolated at f, scaled by
// k, added to the sum, the peak kept.
template <class Reader>
struct ScalarPath {
    Reader read;
    float peak;

    [[gnu::always_inline]] void add(std::uint64_t i0, std::uint64_t i1, float f, float k, StereoFrame& sum) {
        const StereoFrame a = read(i0);
        const StereoFrame b = read(i1);
        const float left = ((b.left - a.left) * f + a.left) * k;
        const float right = ((b.right - a.right) * f + a.right) * k;
        // Comparisons with NaN are false, so a NaN sample never becomes the peak.
        const float al = std::fabs(left);
        const float ar = std::fabs(right);
        if (al > peak) {
            peak = al;
        }
        if (ar > peak) {
            peak = ar;
        }
        sum.left += left;
        sum.right += right;
    }
    void flush() {}
    float final_peak() const { return peak; }
};

#if defined(__SSE2__)

// 16-bit samples, the format every import writes, two output frames at a
// time: both channels of both neighbouring file frames of two output frames
// in one register each, with the same single-precision operations in the
// same order, lane by lane, so the samples are exactly those of the scalar
// path. The first frame of a pair waits in `held` for the second; the
// frames of one run are consecutive, so their sums are neighbours.
template <std::uint64_t Channels>
struct Pcm16Path {
    const std::uint8_t* data;
    __m128 peak;
    __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    bool holding = false;
    __m128i held_raw{};
    float held_f = 0.0f;
    float held_k = 0.0f;
    StereoFrame* held_sum = nullptr;

    // a.left, a.right, b.left, b.right as 16-bit values in the low half; on
    // the last frame of the range b is a itself.
    [[gnu::always_inline]] __m128i frames(std::uint64_t i0, std::uint64_t i1) const {
        const std::uint8_t* p = data + i0 * Channels * 2;
        if constexpr (Channels == 2) {
            return i1 != i0 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                            : _mm_set1_epi32(static_cast<int>(wav_detail::le32(p)));
        } else {
            const std::uint32_t pair = i1 != i0 ? wav_detail::le32(p) : (p[0] | (p[1] << 8)) * 0x10001u;
            const __m128i raw = _mm_cvtsi32_si128(static_cast<int>(pair));
            return _mm_unpacklo_epi16(raw, raw);
        }
    }

    // Output frames x and y: a and b of each, 32 bits per stereo frame, as
    // ax, ay, bx, by; the sums of both in `sum`, `both` when y is real.
    [[gnu::always_inline]] void mix_pair(__m128i x, __m128i y, float fx, float fy, float kx, float ky,
                                         StereoFrame* sum, bool both) {
        mix_pair(x, y, fx, fy, _mm_shuffle_ps(_mm_set_ss(kx), _mm_set_ss(ky), 0), sum, both);
    }
    [[gnu::always_inline]] void mix_pair(__m128i x, __m128i y, float fx, float fy, __m128 k, StereoFrame* sum,
                                         bool both) {
        const __m128i ab = _mm_unpacklo_epi32(x, y);
        const __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(ab, ab), 16)), scale);
        const __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(ab, ab), 16)), scale);
        const __m128 f = _mm_shuffle_ps(_mm_set_ss(fx), _mm_set_ss(fy), 0);
        const __m128 out = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), f), a), k);
        // maxps keeps its second operand when the first is NaN, as the
        // scalar comparison does.
        peak = _mm_max_ps(_mm_and_ps(out, magnitude), peak);
        auto* target = reinterpret_cast<float*>(sum);
        if (both) {
            _mm_storeu_ps(target, _mm_add_ps(_mm_loadu_ps(target), out));
        } else {
            auto* low = reinterpret_cast<__m64*>(target);
            _mm_storel_pi(low, _mm_add_ps(_mm_loadl_pi(_mm_setzero_ps(), low), out));
        }
    }

    [[gnu::always_inline]] void add(std::uint64_t i0, std::uint64_t i1, float f, float k, StereoFrame& sum) {
        const __m128i raw = frames(i0, i1);
        if (!holding) {
            held_raw = raw;
            held_f = f;
            held_k = k;
            held_sum = &sum;
            holding = true;
            return;
        }
        holding = false;
        mix_pair(held_raw, raw, held_f, f, held_k, k, held_sum, true);
    }

    // A frame left without a partner goes alone, its own copy standing in
    // for the second so that every lane of the peak stays meaningful.
    void flush() {
        if (holding) {
            holding = false;
            mix_pair(held_raw, held_raw, held_f, held_f, held_k, held_k, held_sum, false);
        }
    }

    float final_peak() const {
        float lanes[4];
        _mm_storeu_ps(lanes, peak);
        float result = lanes[0];
        for (float lane : {lanes[1], lanes[2], lanes[3]}) {
            if (lane > result) {
                result = lane;
            }
        }
        return result;
    }
};

// A steady run of a 16-bit voice (see steady_for): the position work of
// render_run, then the frames mixed in pairs, with no frame held over
// between pairs.
template <std::uint64_t Channels>
std::size_t render_steady_pcm16(Voice& v, double frame_seconds, bool wrapping, Pcm16Path<Channels> path,
                                StereoFrame* sums, std::size_t frames) {
    const double step = v.rate() * frame_seconds;
    const double start = v.start;
    const double end = v.end;
    const auto last = static_cast<std::uint64_t>(end) - 1;
    const __m128 k = _mm_set1_ps(v.gain);
    double position = v.position;
    double elapsed = v.elapsed;

    // The next frame's file frames and interpolation point; false, with
    // nothing advanced, when the voice has ended.
    auto next = [&](__m128i& raw, float& f) {
        if (position >= end) {
            if (!wrapping) {
                return false;
            }
            position = start + std::fmod(position - start, end - start);
        }
        const double pos = position;
        // Below the frame count, so far inside the signed range.
        const auto frame = static_cast<std::int64_t>(pos);
        const auto i0 = static_cast<std::uint64_t>(frame);
        raw = path.frames(i0, std::min(i0 + 1, last));
        f = static_cast<float>(pos - static_cast<double>(frame));
        position += step;
        elapsed += frame_seconds;
        return true;
    };

    std::size_t n = 0;
    __m128i x;
    __m128i y;
    float fx;
    float fy;
    while (n + 1 < frames && next(x, fx)) {
        if (!next(y, fy)) {
            path.mix_pair(x, x, fx, fx, k, sums + n, false);
            ++n;
            break;
        }
        path.mix_pair(x, y, fx, fy, k, sums + n, true);
        n += 2;
    }
    if (n + 1 == frames && next(x, fx)) {
        path.mix_pair(x, x, fx, fx, k, sums + n, false);
        ++n;
    }
    v.position = position;
    v.elapsed = elapsed;
    v.peak = path.final_peak();
    return n;
}

#endif

// True when every level of the voice is exactly 1 for each of its next
// `frames` frames, so that its factor is just its gain. The levels only
// change from 1 during a fade-in, a crossfade, a stop or the fall towards
// the trim end; the last is ruled out with a position bound past the block
// (a frame beyond it, for the rounding of the steps), since the time left
// can only shrink as the position grows.
bool steady_for(const Voice& v, bool wrapping, std::size_t frames, double step) {
    if (!v.state.playing() || v.crossfade_out > 0.0) {
        return false;
    }
    if (v.fade_in > 0.0 && !(v.elapsed >= v.fade_in)) {
        return false;
    }
    if (v.crossfade_in > 0.0 && !(v.elapsed >= v.crossfade_in)) {
        return false;
    }
    if (wrapping || !(v.fade_out > 0.0)) {
        return true;
    }
    const double bound = v.position + static_cast<double>(frames) * step + 1.0;
    return (v.end - bound) / v.rate() >= v.fade_out;
}

// Frames of the voice by the rule of render_voice_frame, the running values
// kept in registers. `Steady` fixes the factor at the gain (see steady_for);
// `Plain` needs positions that are not negative, where truncation is a
// plain conversion. Gives the number of frames produced, fewer than
// `frames` when the voice ended.
template <bool Steady, bool Plain, class Path>
std::size_t render_run(Voice& v, double frame_seconds, bool wrapping, Path path, StereoFrame* sums,
                       std::size_t frames) {
    const double step = v.rate() * frame_seconds;
    const double start = v.start;
    const double end = v.end;
    const auto last = static_cast<std::uint64_t>(end) - 1;
    const bool stopping = v.state.stopping();
    const float gain = v.gain;
    double position = v.position;
    double elapsed = v.elapsed;
    double remaining = v.state.remaining;

    std::size_t n = 0;
    for (; n < frames; ++n) {
        if (position >= end) {
            if (!wrapping) {
                break;
            }
            position = start + std::fmod(position - start, end - start);
        }
        if (!Steady && stopping && remaining <= 0.0) {
            break;
        }
        const double pos = position;
        double whole;
        std::uint64_t i0;
        if constexpr (Plain) {
            // Below the frame count, so far inside the signed range.
            const auto frame = static_cast<std::int64_t>(pos);
            i0 = static_cast<std::uint64_t>(frame);
            whole = static_cast<double>(frame);
        } else {
            whole = std::trunc(pos);
            i0 = whole > 0.0 ? static_cast<std::uint64_t>(whole) : 0;
        }
        const std::uint64_t i1 = std::min(i0 + 1, last);
        float k = gain;
        if constexpr (!Steady) {
            const Levels levels = levels_at(v, wrapping, pos, elapsed, remaining);
            k = (levels.envelope * gain) * levels.crossfade;
        }
        position += step;
        elapsed += frame_seconds;
        if (!Steady && stopping) {
            remaining -= frame_seconds;
        }
        path.add(i0, i1, static_cast<float>(pos - whole), k, sums[n]);
    }
    v.position = position;
    v.elapsed = elapsed;
    if (stopping) {
        v.state.remaining = remaining;
    }
    path.flush();
    v.peak = path.final_peak();
    return n;
}

template <class Path>
std::size_t render_plain(Voice& v, double frame_seconds, bool wrapping, bool steady, Path path, StereoFrame* sums,
                         std::size_t frames) {
    return steady ? render_run<true, true>(v, frame_seconds, wrapping, path, sums, frames)
                  : render_run<false, true>(v, frame_seconds, wrapping, path, sums, frames);
}

}  // namespace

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

std::size_t render_voice_block(Voice& v, double frame_seconds, bool wrap, StereoFrame* sums,
                               std::size_t frames) {
    const bool wrapping = v.looping || wrap;
    const WavFile& wav = *v.wav;
    // Hand-edited trims can start before the file; such voices take the
    // general path.
    if (!(v.start >= 0.0 && v.position >= 0.0)) {
        return render_run<false, false>(v, frame_seconds, wrapping, ScalarPath<AnyReader>{{&wav}, v.peak}, sums,
                                        frames);
    }
    const bool steady = steady_for(v, wrapping, frames, v.rate() * frame_seconds);
    const std::uint8_t* data = wav.view + wav.data_offset;
    const bool stereo = wav.channels == 2;
    auto run = [&](auto path) { return render_plain(v, frame_seconds, wrapping, steady, path, sums, frames); };
    auto scalar = [&](auto reader) { return run(ScalarPath<decltype(reader)>{reader, v.peak}); };
    switch (wav.bytes_per_sample) {
        case 1:
            return stereo ? scalar(FixedReader<1, 1, 2>{data}) : scalar(FixedReader<1, 1, 1>{data});
        case 2:
#if defined(__SSE2__)
            if (steady) {
                return stereo ? render_steady_pcm16(v, frame_seconds, wrapping, Pcm16Path<2>{data, _mm_set1_ps(v.peak)},
                                                    sums, frames)
                              : render_steady_pcm16(v, frame_seconds, wrapping, Pcm16Path<1>{data, _mm_set1_ps(v.peak)},
                                                    sums, frames);
            }
            return stereo ? run(Pcm16Path<2>{data, _mm_set1_ps(v.peak)}) : run(Pcm16Path<1>{data, _mm_set1_ps(v.peak)});
#else
            return stereo ? scalar(FixedReader<2, 1, 2>{data}) : scalar(FixedReader<2, 1, 1>{data});
#endif
        case 3:
            return stereo ? scalar(FixedReader<3, 1, 2>{data}) : scalar(FixedReader<3, 1, 1>{data});
        case 4:
            if (wav.format == 3) {
                return stereo ? scalar(FixedReader<4, 3, 2>{data}) : scalar(FixedReader<4, 3, 1>{data});
            }
            return stereo ? scalar(FixedReader<4, 1, 2>{data}) : scalar(FixedReader<4, 1, 1>{data});
        default:
            return scalar(AnyReader{&wav});
    }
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

void mix_voices(VoiceList& voices, double frame_seconds, bool transport_loop, StereoFrame* sums,
                std::size_t frames, bool& changed) {
    remove_if_ordered(voices, [&](Voice& v) {
        const bool wrap = transport_loop && v.state.playing();
        if (render_voice_block(v, frame_seconds, wrap, sums, frames) < frames) {
            changed = true;
            return true;
        }
        return false;
    });
}

void mix_voices(VoiceList& voices, double frame_seconds, bool transport_loop, StereoFrame& sum,
                bool& changed) {
    mix_voices(voices, frame_seconds, transport_loop, &sum, 1, changed);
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
