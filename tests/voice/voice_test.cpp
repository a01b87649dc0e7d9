/*
 * Exercises the voice module through its free functions. Each test builds 8 kHz mono WAV files in
 * a temporary folder and either opens them with open_wav and makes voices from Sound records with
 * make_voice, or loads them by path with load_voice. Rendering is driven frame by frame with
 * render_voice_frame or through mix_voices. The tests check the trim converted to file frames,
 * linear interpolation at the file's rate, looping and transport-loop wrapping, and the fade,
 * crossfade and stop gain factors. They also cover list operations: stopping by sound, board
 * crossfades, ordered removals and level collection.
 */
#include "voice/voice.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "library/records.hpp"
#include "support/wav_fixture.hpp"
#include "voice/frame.hpp"
#include "voice/wav.hpp"

namespace plumora {
namespace {

using namespace plumora::testing;

// An output rate equal to the file rate makes one rendered frame move a voice by exactly one file
// frame, so positions in the tests stay whole numbers.
constexpr double kRate = 8000.0;
constexpr double kFs = 1.0 / kRate;

// Owns the temporary folder for the test's lifetime; n_ numbers each written file so that several
// helpers in one test never reuse a name.
class VoiceTest : public ::testing::Test {
  protected:
    // A mono 8 kHz file of `frames` frames, each sample at `value` / 32768.
    WavFileRef constant(std::size_t frames, int value = 16384, std::uint32_t rate = 8000) {
        // The default value 16384 reads back as 16384 / 32768 = 0.5, which is the sample level
        // most expected values below start from.
        auto wav = open_wav(
            dir_.write("c" + std::to_string(n_++) + ".wav", constant_mono16(rate, frames, value)));
        EXPECT_TRUE(wav.has_value());
        return *wav;
    }
    // Frame i holds i / 32768: handy to see which frames were interpolated.
    WavFileRef ramp(std::size_t frames) {
        std::vector<int> s(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            // Frames up to 7999 still fit in a 16-bit sample, so ramp(8000) gives frame i the
            // exact value i / 32768.
            s[i] = static_cast<int>(i);
        }
        auto wav = open_wav(
            dir_.write("r" + std::to_string(n_++) + ".wav", wav_bytes(1, 1, 8000, 16, pcm16(s))));
        EXPECT_TRUE(wav.has_value());
        return *wav;
    }
    // Only the id, the trim and a unit gain are set; fades and looping keep the Sound defaults.
    static Sound sound(const std::string& id, double start, double end) {
        Sound s;
        s.id = id;
        s.start = start;
        s.end = end;
        s.gain = 1.0f;
        return s;
    }
    // The next frame of the mix; `changed` as mix_voices leaves it.
    static StereoFrame mix_frame(VoiceList& voices, bool transport_loop, bool& changed) {
        StereoFrame sum;
        mix_voices(voices, kFs, transport_loop, sum, changed);
        return sum;
    }

    TempDir dir_;
    int n_ = 0;
};

TEST_F(VoiceTest, LoadVoiceTakesTheTrimInFrames) {
    auto path = dir_.write("s.wav", constant_mono16(8000, 8000, 0));
    // 0.25 s is 2000 frames at 8 kHz; 0.5001 s is 4000.8 frames, which is rounded up to 4001.
    Sound s = sound("abc", 0.25, 0.5001);
    s.fade_in = 0.1;
    s.fade_out = 0.2;
    s.gain = 0.5f;
    s.looping = true;
    auto v = load_voice(path, s);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->id, "abc");
    EXPECT_EQ(v->start, 2000.0);
    EXPECT_EQ(v->end, 4001.0);  // ceiling
    EXPECT_EQ(v->position, 2000.0);
    EXPECT_EQ(v->fade_in, 0.1);
    EXPECT_EQ(v->fade_out, 0.2);
    // Without an explicit stop length, the expected value is the fade-out.
    EXPECT_EQ(v->stop_length, 0.2);
    EXPECT_EQ(v->gain, 0.5f);
    EXPECT_TRUE(v->looping);
    EXPECT_FALSE(v->board);
    EXPECT_TRUE(v->state.playing());
    EXPECT_EQ(v->elapsed, 0.0);
    EXPECT_EQ(v->crossfade_in, 0.0);
    EXPECT_EQ(v->crossfade_out, 0.0);

    // The end is limited to the file; the start stays below the end.
    auto past = load_voice(path, sound("x", 5.0, 9.0));
    ASSERT_TRUE(past.has_value());
    EXPECT_EQ(past->end, 8000.0);
    EXPECT_EQ(past->start, 7999.0);

    auto missing = load_voice(dir_.path() / "none.wav", s);
    ASSERT_FALSE(missing.has_value());
    // The expected message carries the OS error text and code for a missing file.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    // Twelve bytes with the text 0000 in the size field and no chunks after WAVE must fail to
    // open.
    auto invalid = load_voice(dir_.write("bad.wav", "RIFF0000WAVE"), s);
    EXPECT_EQ(invalid.error(), "Invalid WAV file.");
}

TEST_F(VoiceTest, AnEmptyTrimStillReadsInsideTheFile) {
    // A zero-length trim is widened to one frame. That frame holds ramp value 0, and the next call
    // reports the end.
    Voice v = make_voice(sound("z", 0.0, 0.0), ramp(10));
    EXPECT_EQ(v.start, 0.0);
    EXPECT_EQ(v.end, 1.0);
    auto f = render_voice_frame(v, kFs, false);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->left, 0.0f);
    EXPECT_FALSE(render_voice_frame(v, kFs, false).has_value());
}

TEST_F(VoiceTest, AdvancesAtTheFileRate) {
    // A 44.1 kHz file played at 48 kHz moves 44100 / 48000 = 0.91875 file frames per output frame.
    // 44100 file frames then last 48000 output frames.
    auto wav = constant(44100, 16384, 44100);
    Voice v = make_voice(sound("a", 0.0, 1.0), wav);
    ASSERT_TRUE(render_voice_frame(v, 1.0 / 48000.0, false).has_value());
    EXPECT_DOUBLE_EQ(v.position, 0.91875);
    std::size_t frames = 1;
    while (render_voice_frame(v, 1.0 / 48000.0, false)) {
        ++frames;
    }
    // One second of file is one second of output.
    EXPECT_NEAR(static_cast<double>(frames), 48000.0, 1.0);
}

TEST_F(VoiceTest, InterpolatesLinearlyAndHasNoPartnerOnTheLastFrame) {
    Voice v = make_voice(sound("a", 0.0, 1.0), ramp(8000));
    // At position 10.25 the sample is 10 + 0.25 * (11 - 10) = 10.25 units. Half an output period
    // at 8 kHz advances the position by 0.5, to 10.75.
    v.position = 10.25;
    auto f = render_voice_frame(v, kFs * 0.5, false);
    ASSERT_TRUE(f.has_value());
    EXPECT_FLOAT_EQ(f->left, 10.25f / 32768.0f);
    EXPECT_DOUBLE_EQ(v.position, 10.75);

    v.position = 7999.5;  // i0 = 7999 = end - 1, so i1 = i0
    f = render_voice_frame(v, kFs, false);
    ASSERT_TRUE(f.has_value());
    // Frame 7999 has no following frame, so the value is taken as is; the position then passes the
    // end of 8000, and the next call returns nothing.
    EXPECT_EQ(f->left, 7999.0f / 32768.0f);
    EXPECT_FALSE(render_voice_frame(v, kFs, false).has_value());
}

TEST_F(VoiceTest, LoopingVoiceWrapsIntoItsTrimRange) {
    // The trim spans frames 1000 to 5000, 4000 frames. 5000.3 wraps back by that length to 1000.3;
    // that frame is read, and the position steps on to 1001.3.
    Voice v = make_voice(sound("a", 1000 / kRate, 5000 / kRate), ramp(8000));
    v.looping = true;
    v.position = 5000.3;
    auto f = render_voice_frame(v, kFs, false);
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR(f->left, 1000.3f / 32768.0f, 1e-7);
    EXPECT_NEAR(v.position, 1001.3, 1e-9);
}

TEST_F(VoiceTest, MixRemovesAnEndedVoiceAndMarksTheChange) {
    VoiceList voices;
    // Voice a lasts two frames at 0.5; voice b plays 8192 / 32768 = 0.25. Their sum is 0.75 until
    // a ends. On the third frame a is dropped, changed becomes true and only b's 0.25 is left.
    voices.push_back(make_voice(sound("a", 0.0, 2 / kRate), constant(100)));
    voices.push_back(make_voice(sound("b", 0.0, 1.0), constant(8000, 8192)));
    bool changed = false;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(mix_frame(voices, false, changed).left, 0.75f);
        EXPECT_FALSE(changed);
    }
    const StereoFrame sum = mix_frame(voices, false, changed);
    EXPECT_TRUE(changed);
    EXPECT_FLOAT_EQ(sum.left, 0.25f);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].id, "b");
}

TEST_F(VoiceTest, TransportLoopWrapsAPlayingVoiceWithoutItsEndFade) {
    VoiceList voices;
    // Four frames at level 0.5. Under the transport loop, the test expects each of ten frames at
    // full level, despite a 1 s fade-out over a 4-frame range.
    Voice v = make_voice(sound("a", 0.0, 4 / kRate), constant(4));
    v.fade_out = 1.0;  // would silence the whole range
    voices.push_back(v);
    bool changed = false;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(mix_frame(voices, true, changed).left, 0.5f);
    EXPECT_FALSE(changed);
    // Without the loop the end fade is back: 2 frames left of 1 s.
    EXPECT_FLOAT_EQ(mix_frame(voices, false, changed).left,
                    0.5f * static_cast<float>(2.0 / 8000.0));

    // A stopping voice under the transport loop alone ends at its trim end.
    Voice s = make_voice(sound("s", 0.0, 4 / kRate), constant(4));
    begin_voice_stop(s, 10.0);
    VoiceList stopping{s};
    int frames = 0;
    changed = false;
    while (!changed) {
        mix_frame(stopping, true, changed);
        ++frames;
    }
    // The four trim frames are rendered, and the fifth mix call finds the voice at its end,
    // removes it and sets changed, even though 10 s of stop remained.
    EXPECT_EQ(frames, 5);
    EXPECT_TRUE(stopping.empty());
}

TEST_F(VoiceTest, EnvelopeFades) {
    // A 2 s sound with a 5 s fade-out starts at 40 % and falls to 0 at its end.
    Voice v = make_voice(sound("a", 0.0, 2.0), constant(16000));
    v.fade_out = 5.0;
    auto first = render_voice_frame(v, kFs, false);
    EXPECT_FLOAT_EQ(first->left, 0.5f * 0.4f);
    v.position = 15999.0;
    auto last = render_voice_frame(v, kFs, false);
    EXPECT_FLOAT_EQ(last->left, 0.5f * static_cast<float>((1.0 / 8000.0) / 5.0));

    // Fade-in over 0.5 s: half level after 0.25 s; gain multiplies.
    Voice in = make_voice(sound("b", 0.0, 2.0), constant(16000));
    in.fade_in = 0.5;
    in.gain = 0.5f;
    // With elapsed at 0 the fade-in factor is 0; at 0.25 s of 0.5 s it is 0.5. This is multiplied
    // by gain 0.5 and sample 0.5, giving 0.125.
    EXPECT_EQ(render_voice_frame(in, kFs, false)->left, 0.0f);
    in.elapsed = 0.25;
    EXPECT_FLOAT_EQ(render_voice_frame(in, kFs, false)->left, 0.5f * 0.5f * 0.5f);

    // Crossfade rise and fall; the fall also applies while wrapping.
    Voice x = make_voice(sound("c", 0.0, 2.0), constant(16000));
    x.crossfade_in = 1.0;
    x.crossfade_out = 1.0;
    x.elapsed = 0.5;
    // 0.5 s into a 1 s crossfade-in and 0.5 s before the end of a 1 s crossfade-out: each factor
    // is 0.5. Passing true for the transport loop still leaves the fall applied.
    x.position = 16000 - 4000;  // 0.5 s left
    EXPECT_FLOAT_EQ(render_voice_frame(x, kFs, true)->left, 0.5f * 0.5f * 0.5f);
}

TEST_F(VoiceTest, StopFadesFromTheCurrentLevel) {
    // A voice half-way through a 1 s fade-in stops over 1.5 s from level 0.5.
    Voice v = make_voice(sound("a", 0.0, 10.0), constant(80000));
    v.fade_in = 1.0;
    v.fade_out = 1.5;
    v.elapsed = 0.5;
    v.crossfade_in = 2.0;  // factor 0.25, and dropped by the stop
    begin_voice_stop(v, 1.5);
    EXPECT_TRUE(v.state.stopping());
    EXPECT_FLOAT_EQ(v.state.start_gain, 0.125f);
    EXPECT_EQ(v.stop_length, 1.5);
    EXPECT_EQ(v.crossfade_in, 0.0);
    EXPECT_FLOAT_EQ(render_voice_frame(v, kFs, false)->left, 0.5f * 0.125f);
    // Half of the 1.5 s stop remains, so the level is half of start_gain.
    v.state.remaining = 0.75;
    EXPECT_FLOAT_EQ(render_voice_frame(v, kFs, false)->left, 0.5f * 0.125f * 0.5f);

    // The frame count of a stop: it ends on the first frame with nothing left.
    Voice w = make_voice(sound("b", 0.0, 10.0), constant(80000));
    w.looping = true;
    // The voice loops, so its trim end never cuts the stop short. A stop of 100 output periods
    // yields about 100 frames.
    begin_voice_stop(w, 100 * kFs);
    int frames = 0;
    while (render_voice_frame(w, kFs, false)) {
        ++frames;
    }
    EXPECT_NEAR(frames, 100, 1);

    // Zero length: the voice holds start_gain until it has run out.
    Voice z = make_voice(sound("c", 0.0, 10.0), constant(80000));
    begin_voice_stop(z, 0.0);
    EXPECT_FALSE(render_voice_frame(z, kFs, false).has_value());
}

TEST_F(VoiceTest, StopGainIgnoresTheTransportLoopButNotOwnLooping) {
    Voice v = make_voice(sound("a", 0.0, 1.0), constant(8000));
    // A 1 s sound with a 2 s fade-out starts with 1 / 2 of the fade left, so start_gain is 0.5.
    // The looping copy expects 1.0, because own looping removes the end fade.
    v.fade_out = 2.0;  // at the start: 1 s left of 2 -> 0.5
    Voice looping = v;
    looping.looping = true;
    begin_voice_stop(v, 1.0);
    begin_voice_stop(looping, 1.0);
    EXPECT_FLOAT_EQ(v.state.start_gain, 0.5f);
    EXPECT_FLOAT_EQ(looping.state.start_gain, 1.0f);
}

TEST_F(VoiceTest, StopSoundVoices) {
    auto wav = constant(80000);
    VoiceList voices;
    Voice a = make_voice(sound("a", 0.0, 10.0), wav);
    a.fade_out = 1.5;
    // With no fade-out, this voice is expected to be removed instead of stopped, which leaves
    // three voices.
    Voice a0 = make_voice(sound("a", 0.0, 10.0), wav);  // fade_out 0
    Voice b = make_voice(sound("b", 0.0, 10.0), wav);
    b.fade_out = 1.0;
    Voice a_stopping = a;
    begin_voice_stop(a_stopping, 0.3);
    voices = {a, b, a0, a_stopping};
    stop_sound_voices(voices, "a", false);
    ASSERT_EQ(voices.size(), 3u);
    EXPECT_EQ(voices[0].id, "a");
    EXPECT_TRUE(voices[0].state.stopping());
    EXPECT_EQ(voices[0].stop_length, 1.5);
    EXPECT_EQ(voices[1].id, "b");
    EXPECT_TRUE(voices[1].state.playing());
    EXPECT_EQ(voices[2].stop_length, 0.3);  // keeps its running stop

    // When fully paused, every voice of "a" goes at once, including the one with a stop already
    // running.
    stop_sound_voices(voices, "a", true);  // fully paused: at once
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].id, "b");
}

TEST_F(VoiceTest, BoardCrossfadeLengths) {
    // 0.4 s long, so half of the new voice is 0.2 s.
    Voice next = make_voice(sound("n", 0.0, 0.4), constant(8000));  // 0.4 s
    struct Case {
        const char* name;
        double left_seconds;  // remaining time of the old board voice
        bool looping;
        bool transport_loop;
        double crossfade;
        double expected;  // 0: removed
    };
    // The expected stop length is the smallest of the crossfade, half the new voice and the old
    // voice's remaining time. Remaining time is left out when the old voice loops or runs under
    // the transport loop; a zero result removes the old voice. For example, crossfade 1.0, half
    // 0.2, remaining 0.1 gives 0.1.
    const Case cases[] = {
        {"half of the new voice", 5.0, false, false, 1.0, 0.2},
        {"old voice's remaining time", 0.1, false, false, 1.0, 0.1},
        {"crossfade shorter", 5.0, false, false, 0.05, 0.05},
        {"looping ignores remaining", 0.1, true, false, 1.0, 0.2},
        {"transport loop ignores remaining", 0.1, false, true, 1.0, 0.2},
        {"no crossfade removes", 5.0, false, false, 0.0, 0.0},
        {"at its end removes", 0.0, false, false, 1.0, 0.0},
    };
    auto wav = constant(80000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Voice old = make_voice(sound("o", 0.0, 10.0), wav);
        old.board = true;
        old.looping = c.looping;
        // Places the position left_seconds before the trim end; 0 puts it exactly at the end.
        old.position = old.end - c.left_seconds * kRate;
        Voice layered = make_voice(sound("l", 0.0, 10.0), wav);
        VoiceList voices{old, layered};
        // The non-board voice "l" is expected to keep playing untouched in every case.
        double longest = crossfade_board_voices(voices, c.crossfade, next, c.transport_loop, false);
        EXPECT_NEAR(longest, c.expected, 1e-12);
        if (c.expected == 0.0) {
            ASSERT_EQ(voices.size(), 1u);
            EXPECT_EQ(voices[0].id, "l");
        } else {
            ASSERT_EQ(voices.size(), 2u);
            EXPECT_TRUE(voices[0].state.stopping());
            EXPECT_NEAR(voices[0].state.remaining, c.expected, 1e-12);
            EXPECT_TRUE(voices[1].state.playing());
        }
    }
    // Stopping board voices keep their stop; fully paused removes at once.
    Voice stopping = make_voice(sound("s", 0.0, 10.0), wav);
    stopping.board = true;
    begin_voice_stop(stopping, 3.0);
    Voice board = make_voice(sound("b", 0.0, 10.0), wav);
    board.board = true;
    VoiceList voices{stopping, board};
    // Fully paused, the playing board voice is removed, while the stopping one keeps its 3 s stop.
    // The returned length is then 0.
    EXPECT_EQ(crossfade_board_voices(voices, 1.0, next, false, true), 0.0);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].state.remaining, 3.0);
}

TEST_F(VoiceTest, ListRemovalsKeepOrder) {
    auto wav = constant(100);
    VoiceList voices;
    for (const char* id : {"a", "b", "c", "a", "d"}) {
        voices.push_back(make_voice(sound(id, 0.0, 1.0), wav));
    }
    voices[1].board = true;
    voices[3].board = true;
    begin_voice_stop(voices[3], 1.0);
    EXPECT_EQ(collect_voice_ids(voices), (std::vector<std::string>{"a", "b", "c", "a", "d"}));
    // Both board voices go, including the stopping one at index 3; the others keep their order.
    remove_board_voices(voices);
    EXPECT_EQ(collect_voice_ids(voices), (std::vector<std::string>{"a", "c", "d"}));
    // Every voice of "a" is removed; "zz" matches none and changes nothing.
    remove_voices_of_sounds(voices, SoundIdSet{"a", "zz"});
    EXPECT_EQ(collect_voice_ids(voices), (std::vector<std::string>{"c", "d"}));
}

TEST_F(VoiceTest, CollectLevelsResetsPeaks) {
    VoiceList voices{make_voice(sound("a", 0.0, 1.0), constant(100, 16384)),
                     make_voice(sound("b", 0.0, 1.0), constant(100, -8192))};
    bool changed = false;
    mix_frame(voices, false, changed);
    // Peaks are taken after one frame. b's sample of -8192 is expected as 0.25, a magnitude, and
    // the extra pair is appended after the voices.
    auto levels = collect_voice_levels(voices, std::pair<std::string, float>{"q", 0.125f});
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0], (std::pair<std::string, float>{"a", 0.5f}));
    EXPECT_EQ(levels[1], (std::pair<std::string, float>{"b", 0.25f}));
    EXPECT_EQ(levels[2], (std::pair<std::string, float>{"q", 0.125f}));
    for (const Voice& v : voices) {
        EXPECT_EQ(v.peak, 0.0f);
    }
    EXPECT_EQ(collect_voice_levels(voices, std::nullopt).size(), 2u);
}

}  // namespace
}  // namespace plumora
