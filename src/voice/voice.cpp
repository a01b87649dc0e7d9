#include "voice/voice.hpp"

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

Result<Voice> load_voice(const std::filesystem::path& path, const Sound& sound) {
    auto wav = open_wav(path);
    if (!wav) {
        return Result<Voice>::failure(wav.error());
    }
    Voice voice = make_voice(sound, std::move(wav).value());
    // Here, off the audio thread: a queue track's voice is made in the
    // callback, where copying the name would allocate.
    voice.name = sound.name;
    return voice;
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
[[gnu::always_inline]] inline Levels levels_at(const Voice& v, bool wrapping, double position,
                                               double elapsed, double stop_remaining) {
    const bool stopping = v.state.stopping();
    const bool needs_remaining =
        v.crossfade_out > 0.0 || (!wrapping && v.fade_out > 0.0 && !stopping);
    const double remaining = needs_remaining ? (v.end - position) / v.rate() : 0.0;

    float base = 1.0f;
    if (v.fade_in > 0.0) {
        base = ratio01(elapsed, v.fade_in);
    }
    if (stopping) {
        base = v.stop_length <= 0.0 ? v.state.start_gain
                                    : v.state.start_gain * ratio01(stop_remaining, v.stop_length);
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

    [[gnu::always_inline]] StereoFrame operator()(std::uint64_t k) const {
        return read_wav_frame(*wav, k);
    }
};

// True when every level of the voice is exactly 1 for each of its next
// `frames` frames, so that its factor is just its gain. The levels only
// change from 1 during a fade-in, a crossfade, a stop or the fall towards
// the trim end; the last is ruled out by a bound on the time left.
bool steady_for(const Voice& v, bool wrapping, std::size_t frames, double frame_seconds) {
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
    return least_remaining_seconds(v, frame_seconds, frames) >= v.fade_out;
}

// One frame to mix: file frames i0 and i1, interpolated at f, scaled by k.
struct FramePoint {
    std::uint64_t i0;
    std::uint64_t i1;
    float f;
    float k;
};

// A voice going through a run of frames by the rule of render_voice_frame,
// its running values kept in registers until store(). `Steady` fixes the
// factor at the gain (see steady_for); `Plain` needs positions that are not
// negative, where truncation is a plain conversion.
template <bool Steady, bool Plain>
class VoiceRun {
  public:
    VoiceRun(const Voice& v, double frame_seconds, bool wrapping)
        : v_(v),
          frame_seconds_(frame_seconds),
          step_(v.rate() * frame_seconds),
          last_(static_cast<std::uint64_t>(v.end) - 1),
          wrapping_(wrapping),
          stopping_(v.state.stopping()),
          position_(v.position),
          elapsed_(v.elapsed),
          remaining_(v.state.remaining) {}

    // Advances one frame; false, advancing nothing more, when the voice has
    // ended.
    [[gnu::always_inline]] bool next(FramePoint& point) {
        if (position_ >= v_.end) {
            if (!wrapping_) {
                return false;
            }
            position_ = v_.start + std::fmod(position_ - v_.start, v_.end - v_.start);
        }
        if (!Steady && stopping_ && remaining_ <= 0.0) {
            return false;
        }
        const double pos = position_;
        double whole;
        if constexpr (Plain) {
            // Below the frame count, so far inside the signed range.
            const auto frame = static_cast<std::int64_t>(pos);
            point.i0 = static_cast<std::uint64_t>(frame);
            whole = static_cast<double>(frame);
        } else {
            whole = std::trunc(pos);
            point.i0 = whole > 0.0 ? static_cast<std::uint64_t>(whole) : 0;
        }
        point.i1 = std::min(point.i0 + 1, last_);
        point.k = v_.gain;
        if constexpr (!Steady) {
            const Levels levels = levels_at(v_, wrapping_, pos, elapsed_, remaining_);
            point.k = (levels.envelope * v_.gain) * levels.crossfade;
        }
        position_ += step_;
        elapsed_ += frame_seconds_;
        if (!Steady && stopping_) {
            remaining_ -= frame_seconds_;
        }
        point.f = static_cast<float>(pos - whole);
        return true;
    }

    void store(Voice& v) const {
        v.position = position_;
        v.elapsed = elapsed_;
        if (stopping_) {
            v.state.remaining = remaining_;
        }
    }

  private:
    const Voice& v_;
    double frame_seconds_;
    double step_;
    std::uint64_t last_;
    bool wrapping_;
    bool stopping_;
    double position_;
    double elapsed_;
    double remaining_;
};

// Any sample layout, a frame at a time.
template <bool Steady, bool Plain, class Reader>
std::size_t render_scalar(Voice& v, double frame_seconds, bool wrapping, Reader read,
                          StereoFrame* sums, std::size_t frames) {
    VoiceRun<Steady, Plain> run(v, frame_seconds, wrapping);
    float peak = v.peak;
    std::size_t n = 0;
    FramePoint p;
    for (; n < frames && run.next(p); ++n) {
        const StereoFrame a = read(p.i0);
        const StereoFrame b = read(p.i1);
        const float left = ((b.left - a.left) * p.f + a.left) * p.k;
        const float right = ((b.right - a.right) * p.f + a.right) * p.k;
        // Comparisons with NaN are false, so a NaN sample never becomes the peak.
        const float al = std::fabs(left);
        const float ar = std::fabs(right);
        if (al > peak) {
            peak = al;
        }
        if (ar > peak) {
            peak = ar;
        }
        sums[n].left += left;
        sums[n].right += right;
    }
    run.store(v);
    v.peak = peak;
    return n;
}

template <bool Plain, class Reader>
std::size_t render_scalar(Voice& v, double frame_seconds, bool wrapping, bool steady, Reader read,
                          StereoFrame* sums, std::size_t frames) {
    return steady ? render_scalar<true, Plain>(v, frame_seconds, wrapping, read, sums, frames)
                  : render_scalar<false, Plain>(v, frame_seconds, wrapping, read, sums, frames);
}

#if defined(__SSE2__)

// 16-bit samples, the format every import writes, two output frames at a
// time: both channels of both neighbouring file frames of two output frames
// in one register each, with the same single-precision operations in the
// same order, lane by lane, so the samples are exactly those of the scalar
// path.
template <bool Steady, std::uint64_t Channels>
std::size_t render_pcm16(Voice& v, double frame_seconds, bool wrapping, StereoFrame* sums,
                         std::size_t frames) {
    const std::uint8_t* data = v.wav->view + v.wav->data_offset;
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 gain = _mm_set1_ps(v.gain);
    __m128 peak = _mm_set1_ps(v.peak);

    // a.left, a.right, b.left, b.right as 16-bit values in the low half; on
    // the last frame of the range b is a itself.
    auto file_frames = [&](const FramePoint& p) {
        const std::uint8_t* at = data + p.i0 * Channels * 2;
        if constexpr (Channels == 2) {
            return p.i1 != p.i0 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))
                                : _mm_set1_epi32(static_cast<int>(wav_detail::le32(at)));
        } else {
            const std::uint32_t pair =
                p.i1 != p.i0 ? wav_detail::le32(at) : (at[0] | (at[1] << 8)) * 0x10001u;
            const __m128i raw = _mm_cvtsi32_si128(static_cast<int>(pair));
            return _mm_unpacklo_epi16(raw, raw);
        }
    };
    // Output frames x and y into sum[0] and, when `both`, sum[1]. A frame
    // without a partner stands in for its own, so that every lane of the
    // peak stays meaningful.
    auto mix_pair = [&](const FramePoint& x, const FramePoint& y, StereoFrame* sum, bool both) {
        const __m128i ab = _mm_unpacklo_epi32(file_frames(x), file_frames(y));
        const __m128 a =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(ab, ab), 16)), scale);
        const __m128 b =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(ab, ab), 16)), scale);
        const __m128 f = _mm_shuffle_ps(_mm_set_ss(x.f), _mm_set_ss(y.f), 0);
        const __m128 k = Steady ? gain : _mm_shuffle_ps(_mm_set_ss(x.k), _mm_set_ss(y.k), 0);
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
    };

    VoiceRun<Steady, true> run(v, frame_seconds, wrapping);
    std::size_t n = 0;
    FramePoint x;
    FramePoint y;
    while (n + 1 < frames && run.next(x)) {
        if (!run.next(y)) {
            mix_pair(x, x, sums + n, false);
            ++n;
            break;
        }
        mix_pair(x, y, sums + n, true);
        n += 2;
    }
    if (n + 1 == frames && run.next(x)) {
        mix_pair(x, x, sums + n, false);
        ++n;
    }
    run.store(v);

    float lanes[4];
    _mm_storeu_ps(lanes, peak);
    float result = lanes[0];
    for (float lane : {lanes[1], lanes[2], lanes[3]}) {
        if (lane > result) {
            result = lane;
        }
    }
    v.peak = result;
    return n;
}

template <std::uint64_t Channels>
std::size_t render_pcm16(Voice& v, double frame_seconds, bool wrapping, bool steady,
                         StereoFrame* sums, std::size_t frames) {
    return steady ? render_pcm16<true, Channels>(v, frame_seconds, wrapping, sums, frames)
                  : render_pcm16<false, Channels>(v, frame_seconds, wrapping, sums, frames);
}

#endif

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
        return render_scalar<false, false>(v, frame_seconds, wrapping, AnyReader{&wav}, sums,
                                           frames);
    }
    const bool steady = steady_for(v, wrapping, frames, frame_seconds);
    const std::uint8_t* data = wav.view + wav.data_offset;
    const bool stereo = wav.channels == 2;
    auto scalar = [&](auto reader) {
        return render_scalar<true>(v, frame_seconds, wrapping, steady, reader, sums, frames);
    };
    switch (wav.bytes_per_sample) {
        case 1:
            return stereo ? scalar(FixedReader<1, 1, 2>{data}) : scalar(FixedReader<1, 1, 1>{data});
        case 2:
#if defined(__SSE2__)
            return stereo ? render_pcm16<2>(v, frame_seconds, wrapping, steady, sums, frames)
                          : render_pcm16<1>(v, frame_seconds, wrapping, steady, sums, frames);
#else
            return stereo ? scalar(FixedReader<2, 1, 2>{data}) : scalar(FixedReader<2, 1, 1>{data});
#endif
        case 3:
            return stereo ? scalar(FixedReader<3, 1, 2>{data}) : scalar(FixedReader<3, 1, 1>{data});
        case 4:
            if (wav.format == 3) {
                return stereo ? scalar(FixedReader<4, 3, 2>{data})
                              : scalar(FixedReader<4, 3, 1>{data});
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
                std::size_t frames, bool& changed, std::string* cut_short) {
    remove_if_ordered(voices, [&](Voice& v) {
        const bool wrap = transport_loop && v.state.playing();
        if (render_voice_block(v, frame_seconds, wrap, sums, frames) < frames) {
            changed = true;
            return true;
        }
        if (v.wav->cut_short.load(std::memory_order_acquire)) {
            if (cut_short && cut_short->empty()) *cut_short = std::move(v.name);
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
        const double a =
            (v.looping || transport_loop) ? crossfade : std::min(crossfade, remaining_seconds(v));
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
