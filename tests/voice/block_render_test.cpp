// Rendering a voice a block at a time must give exactly the samples and the
// final state of rendering it frame by frame, for every sample layout and
// every fade the voice can be in.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "library/records.hpp"
#include "support/wav_fixture.hpp"
#include "voice/frame.hpp"
#include "voice/voice.hpp"

namespace plumora {
namespace {

using namespace plumora::testing;

// Output period of a 48 kHz stream, in seconds.
constexpr double kOut = 1.0 / 48000.0;

// Deterministic noise over the whole sample range, with both extremes.
std::vector<std::int32_t> noise(std::size_t n, int bits) {
    // Both the values and the state seed are fixed, so every run and every layout writes the same
    // file contents.
    std::vector<std::int32_t> v(n);
    std::uint32_t x = 12345;
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
    const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
    for (std::size_t i = 0; i < n; ++i) {
        // A linear congruential step; unsigned overflow wraps modulo 2^32, which is well defined.
        x = x * 1664525u + 1013904223u;
        // An arithmetic right shift of the 32-bit state keeps its top `bits` bits as a signed
        // value in [lo, hi]. For example, bits 8 gives -128 to 127, and bits 32 uses the state
        // unchanged.
        std::int64_t s = static_cast<std::int32_t>(x) >> (32 - bits);
        if (i % 97 == 0) s = lo;
        // This runs after the line above, so index 0, a multiple of both 97 and 89, ends at hi.
        if (i % 89 == 0) s = hi;
        v[i] = static_cast<std::int32_t>(s);
    }
    return v;
}

std::string samples(int bits, bool is_float, const std::vector<std::int32_t>& values) {
    std::string data;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (is_float) {
            // Dividing by 1.5e9 sends the largest 32-bit values to about ±1.43, past full scale;
            // every 101st sample, index 0 included, is a NaN.
            float f = static_cast<float>(values[i]) / 1.5e9f;  // some beyond [-1, 1]
            if (i % 101 == 0) f = std::nanf("");
            data += f32_bits(f);
        } else if (bits == 8) {
            // 8-bit WAV samples are unsigned with 128 as silence, so -128 is written as 0 and 127
            // as 255.
            data += static_cast<char>((values[i] + 128) & 0xFF);
        } else {
            // Little-endian, low byte first; 24-bit samples take three bytes.
            for (int b = 0; b < bits / 8; ++b)
                data += static_cast<char>((values[i] >> (8 * b)) & 0xFF);
        }
    }
    return data;
}

struct Layout {
    const char* name;
    int bits;
    bool is_float;
    std::uint16_t channels;
    std::uint32_t rate;
};

struct Shape {
    const char* name;
    double start, end;  // trim in seconds
    double fade_in, fade_out;
    bool looping;
    bool transport_wrap;
    double crossfade_in, crossfade_out;
    // Because 0 means never, a stop before the very first frame cannot be expressed.
    std::size_t stop_at;  // frame at which a stop begins; 0 = never
    double stop_length;
    double seek_to;  // position in file frames set before rendering; < 0 = none
    float gain;
};

// Exact equality, with NaN treated as matching NaN, since the float layout and one gain inject
// NaNs.
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(BlockRender, MatchesFrameByFrameRendering) {
    const Layout layouts[] = {
        {"pcm8 mono", 8, false, 1, 44100},         {"pcm16 mono", 16, false, 1, 44100},
        {"pcm16 stereo", 16, false, 2, 44100},     {"pcm16 stereo 8k", 16, false, 2, 8000},
        {"pcm16 stereo 96k", 16, false, 2, 96000}, {"pcm16 stereo 48k", 16, false, 2, 48000},
        {"pcm24 stereo", 24, false, 2, 22050},     {"pcm32 mono", 32, false, 1, 48000},
        {"float stereo", 32, true, 2, 44100},
    };
    const Shape shapes[] = {
        {"plain to the end", 0.0, 0.2, 0.0, 0.0, false, false, 0, 0, 0, 0, -1, 1.0f},
        {"fades in and out", 0.01, 0.15, 0.02, 0.05, false, false, 0, 0, 0, 0, -1, 0.7f},
        {"fade out longer than the sound", 0.0, 0.05, 0.0, 0.2, false, false, 0, 0, 0, 0, -1, 1.0f},
        {"loops", 0.02, 0.07, 0.01, 0.03, true, false, 0, 0, 0, 0, -1, 0.5f},
        {"transport loop", 0.0, 0.03, 0.0, 0.01, false, true, 0, 0, 0, 0, -1, 0.5f},
        {"crossfades", 0.0, 0.1, 0.0, 0.0, false, false, 0.03, 0.04, 0, 0, -1, 1.0f},
        {"stops part way", 0.0, 0.2, 0.01, 0.02, false, false, 0, 0, 3000, 0.03, -1, 0.9f},
        {"stops while looping", 0.0, 0.02, 0.0, 0.0, true, false, 0, 0, 2500, 0.05, -1, 0.9f},
        {"stopped under the transport loop", 0.0, 0.02, 0.0, 0.0, false, true, 0, 0, 500, 0.5, -1,
         0.9f},
        {"seeked to the last frame", 0.0, 0.1, 0.0, 0.0, false, false, 0, 0, 0, 0, 1e9, 1.0f},
        {"negative trim start", -0.01, 0.05, 0.0, 0.0, false, false, 0, 0, 0, 0, -1, 1.0f},
        {"gain not a number", 0.0, 0.02, 0.0, 0.0, false, false, 0, 0, 0, 0, -1, std::nanf("")},
    };
    // Block sizes of one frame, an odd size that divides nothing evenly, a power of two, and a
    // size longer than any stop frame.
    const std::size_t blocks[] = {1, 7, 256, 5000};

    TempDir dir;
    int file = 0;
    for (const Layout& layout : layouts) {
        // A quarter second of file, e.g. 2000 frames at 8 kHz or 24000 at 96 kHz. Values are
        // interleaved, so there are frames * channels of them.
        const std::size_t frames = layout.rate / 4;
        auto values = noise(frames * layout.channels, layout.is_float ? 32 : layout.bits);
        auto path = dir.write("f" + std::to_string(file++) + ".wav",
                              wav_bytes(layout.is_float ? 3 : 1, layout.channels, layout.rate,
                                        static_cast<std::uint16_t>(layout.bits),
                                        samples(layout.bits, layout.is_float, values)));
        for (const Shape& shape : shapes) {
            Sound sound;
            sound.id = "s";
            sound.start = shape.start;
            sound.end = shape.end;
            sound.fade_in = shape.fade_in;
            sound.fade_out = shape.fade_out;
            sound.gain = shape.gain;
            sound.looping = shape.looping;
            auto loaded = load_voice(path, sound);
            ASSERT_TRUE(loaded.has_value()) << loaded.error();
            Voice first = std::move(loaded).value();
            // The Sound trim of -0.01 s goes through load_voice; this writes a negative start and
            // position straight into the voice, three file frames before the file begins.
            if (shape.name == std::string("negative trim start")) {
                first.start = -3.0;
                first.position = -3.0;
            }
            first.crossfade_in = shape.crossfade_in;
            first.crossfade_out = shape.crossfade_out;
            // 1e9 is clamped to end - 1, the last frame of the trim.
            if (shape.seek_to >= 0.0) first.position = std::min(shape.seek_to, first.end - 1.0);

            for (std::size_t block : blocks) {
                SCOPED_TRACE(std::string(layout.name) + ", " + shape.name + ", blocks of " +
                             std::to_string(block));
                // 12000 output frames at 48 kHz is 0.25 s, long enough to outlast the trims and
                // stops above.
                const std::size_t total = 12000;
                // Both paths start from copies of one loaded voice, so any difference comes from
                // the rendering path alone.
                Voice a = first;
                Voice b = first;

                std::vector<StereoFrame> expected;
                for (std::size_t i = 0; i < total; ++i) {
                    if (shape.stop_at != 0 && i == shape.stop_at)
                        begin_voice_stop(a, shape.stop_length);
                    // Transport wrapping is recomputed for every frame from the voice's state, so
                    // it switches off once a stop begins.
                    auto frame =
                        render_voice_frame(a, kOut, shape.transport_wrap && a.state.playing());
                    if (!frame) break;
                    expected.push_back(*frame);
                }

                std::vector<StereoFrame> got(total);
                std::size_t produced = 0;
                while (produced < total) {
                    std::size_t n = std::min(block, total - produced);
                    // Cuts the block short at stop_at, so the stop begins before the same frame as
                    // in the per-frame loop. For example, blocks of 5000 with a stop at 3000
                    // render 3000 frames, then stop, then continue in blocks of 5000.
                    if (shape.stop_at != 0 && produced < shape.stop_at)
                        n = std::min(n, shape.stop_at - produced);
                    if (shape.stop_at != 0 && produced == shape.stop_at)
                        begin_voice_stop(b, shape.stop_length);
                    const std::size_t made = render_voice_block(
                        b, kOut, shape.transport_wrap && b.state.playing(), &got[produced], n);
                    produced += made;
                    // Fewer frames than asked means the voice ended inside the block; the
                    // per-frame loop breaks at the same point.
                    if (made < n) break;
                }

                ASSERT_EQ(produced, expected.size());
                for (std::size_t i = 0; i < produced; ++i) {
                    ASSERT_TRUE(same(got[i].left, expected[i].left) &&
                                same(got[i].right, expected[i].right))
                        << "frame " << i << ": " << got[i].left << ", " << got[i].right
                        << " against " << expected[i].left << ", " << expected[i].right;
                }
                // Comparing the bytes of the doubles demands identical bits, so even a last-digit
                // rounding difference in position, elapsed or remaining time fails.
                EXPECT_EQ(std::memcmp(&a.position, &b.position, sizeof(double)), 0);
                EXPECT_EQ(std::memcmp(&a.elapsed, &b.elapsed, sizeof(double)), 0);
                EXPECT_EQ(std::memcmp(&a.state.remaining, &b.state.remaining, sizeof(double)), 0);
                EXPECT_TRUE(same(a.peak, b.peak)) << a.peak << " against " << b.peak;
            }
        }
    }
}

TEST(BlockRender, MixAddsEachVoiceInListOrderAndDropsTheEnded) {
    TempDir dir;
    auto path =
        dir.write("m.wav", wav_bytes(1, 2, 44100, 16, samples(16, false, noise(2 * 4410, 16))));
    VoiceList by_frame;
    for (int i = 0; i < 5; ++i) {
        Sound s;
        s.id = std::to_string(i);
        // Trims end at 0.02, 0.035, 0.05, 0.065 and 0.08 s. 4000 output frames last about 0.083 s,
        // so all four non-looping voices reach their end, and the last one, which loops, wraps.
        s.end = 0.02 + 0.015 * i;  // the first ones end inside the block
        s.fade_in = 0.005 * i;
        s.gain = 0.3f;
        s.looping = i == 4;
        by_frame.push_back(load_voice(path, s).value());
    }
    // An identical copy, so the single block call and the per-frame calls start from the same
    // voices.
    VoiceList by_block = by_frame;

    std::vector<StereoFrame> expected(4000);
    bool changed_frame = false;
    for (auto& sum : expected) mix_voices(by_frame, kOut, false, sum, changed_frame);
    std::vector<StereoFrame> got(4000);
    bool changed_block = false;
    mix_voices(by_block, kOut, false, got.data(), got.size(), changed_block);

    // Voices ended during the run, so the flag must be set.
    EXPECT_TRUE(changed_block);
    EXPECT_EQ(changed_block, changed_frame);
    ASSERT_EQ(by_block.size(), by_frame.size());
    // Removal of ended voices must leave the survivors in their original order.
    for (std::size_t i = 0; i < by_block.size(); ++i) EXPECT_EQ(by_block[i].id, by_frame[i].id);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], expected[i]) << "frame " << i;
    }
}

}  // namespace
}  // namespace plumora
