/*
 * Tests the mixer's output callback through MixerHarness: each test queues commands, renders
 * buffers at 8000 Hz, and checks the samples written, the EngineState fields and the status
 * reports. Voices come from constant-valued files, so a value of 16384 renders as 0.5 times the
 * volume and any fade gain, which makes expected samples exact. Covered are channel layouts and
 * integer formats, the per-callback command limit, voice eviction, board versus layered plays,
 * playlists and their crossfades, transport pause fades, seeking, looping, routing to sinks, and
 * when reports are sent.
 */
#include "mixer/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "frames/frame_ring.hpp"
#include "frames/route_streams.hpp"
#include "mixer/engine_channels.hpp"
#include "mixer/mixer_internal.hpp"
#include "mixer_fixture.hpp"
#include "playlist/playlist.hpp"
#include "voice/voice.hpp"
#include "voice/wav.hpp"

namespace plumora {
namespace {

using namespace plumora::testing;
using Cmd = EngineCommand;

constexpr double kFs = 1.0 / 8000.0;

class MixerTest : public ::testing::Test {
  protected:
    // A 10 s stereo float voice of constant (left, right).
    Voice stereo_voice(const std::string& id, float left, float right, double seconds = 10.0) {
        auto frames = static_cast<std::size_t>(seconds * 8000);
        // The counter keeps file names unique when the same id is used twice.
        auto wav = open_wav(files_.dir().write(id + std::to_string(n_++) + ".wav",
                                               constant_stereo_f32(8000, frames, left, right)));
        EXPECT_TRUE(wav.has_value());
        return make_voice(test_sound(id, 0.0, seconds), *wav);
    }
    // Zero-length transport fades make plays and pauses take effect on the next frame.
    static void no_fades(MixerHarness& h) { h.send(Cmd::SetTransportFade{0.0, 0.0}); }
    // Without transport fades: "a" with a 1 s fade-out (played as told),
    // then "b" layered; both 10 s.
    void play_fading_a_then_b(MixerHarness& h, bool exclusive, double crossfade) {
        no_fades(h);
        Voice a = files_.voice("a", 10.0);
        a.fade_out = 1.0;
        h.send(Cmd::Play{a, exclusive, crossfade});
        h.send(Cmd::Play{files_.voice("b", 10.0), false, 0.0});
    }

    SoundFiles files_;
    int n_ = 0;
};

TEST_F(MixerTest, WritesEachChannelLayout) {
    struct Case {
        std::size_t channels;
        std::vector<float> frame;
    };
    // Volume 0.5 over a frame (0.5, -0.25).
    for (const Case& c : {Case{1, {0.0625f}}, Case{2, {0.25f, -0.125f}},
                          Case{6, {0.25f, -0.125f, 0.0f, 0.0f, 0.0f, 0.0f}}}) {
        SCOPED_TRACE(c.channels);
        MixerHarness h(c.channels);
        no_fades(h);
        h.send(Cmd::SetVolume{0.5f});
        h.send(Cmd::Play{stereo_voice("a", 0.5f, -0.25f), false, 0.0});
        auto out = h.run(3);
        for (std::size_t f = 0; f < 3; ++f) {
            for (std::size_t ch = 0; ch < c.channels; ++ch) {
                EXPECT_EQ(out[f * c.channels + ch], c.frame[ch])
                    << "frame " << f << " channel " << ch;
            }
        }
    }
}

TEST_F(MixerTest, IntegerFormatsConvertAtTheEdge) {
    struct Case {
        float left, right;
        std::int16_t i16_left, i16_right;
        std::uint16_t u16_left, u16_right;
    };
    // Samples scale by 32768 and clip to the 16-bit range, so 1.0 and 1.5 both give 32767.
    // Unsigned output adds 0x8000, so 0.5 becomes 0xC000 and -0.25 becomes 0x6000.
    for (const Case& c : {Case{1.0f, -1.0f, 32767, -32768, 0xFFFF, 0x0000},
                          Case{0.5f, 0.0f, 16384, 0, 0xC000, 0x8000},
                          Case{1.5f, -0.25f, 32767, -8192, 0xFFFF, 0x6000}}) {
        SCOPED_TRACE(c.left);
        MixerHarness i16(6);
        MixerHarness u16(6);
        for (MixerHarness* h : {&i16, &u16}) {
            no_fades(*h);
            h->send(Cmd::SetVolume{1.0f});
            h->send(Cmd::Play{stereo_voice("a", c.left, c.right), false, 0.0});
        }
        // Twelve samples are two six-channel frames, and every 7 must be overwritten.
        std::vector<std::int16_t> a(12, 7);
        engine_output_callback(*i16.state, std::span<std::int16_t>(a));
        std::vector<std::uint16_t> b(12, 7);
        engine_output_callback(*u16.state, std::span<std::uint16_t>(b));
        for (std::size_t f = 0; f < 2; ++f) {
            EXPECT_EQ(a[f * 6 + 0], c.i16_left);
            EXPECT_EQ(a[f * 6 + 1], c.i16_right);
            EXPECT_EQ(b[f * 6 + 0], c.u16_left);
            EXPECT_EQ(b[f * 6 + 1], c.u16_right);
            for (std::size_t ch = 2; ch < 6; ++ch) {
                EXPECT_EQ(a[f * 6 + ch], 0);
                // Unused channels carry silence: 0 when signed, 0x8000 when unsigned.
                EXPECT_EQ(b[f * 6 + ch], 0x8000);
            }
        }
    }
}

TEST_F(MixerTest, APartialFrameAtTheBufferEndIsSilenced) {
    MixerHarness h(2);
    no_fades(h);
    h.send(Cmd::SetVolume{1.0f});
    h.send(Cmd::Play{stereo_voice("a", 0.5f, 0.5f), false, 0.0});
    // Five samples hold two stereo frames and one lone sample. The lone sample gets silence, and
    // the voice advances only two frames.
    std::vector<std::uint16_t> buf(5, 1);
    engine_output_callback(*h.state, std::span<std::uint16_t>(buf));
    EXPECT_EQ(buf, (std::vector<std::uint16_t>{0xC000, 0xC000, 0xC000, 0xC000, 0x8000}));
    EXPECT_NEAR(h.state->voices[0].position, 2.0, 1e-12);  // two whole frames rendered
}

TEST_F(MixerTest, DrainsAtMostSixtyFourCommandsPerCallback) {
    MixerHarness h;
    no_fades(h);                                             // 1
    h.send(Cmd::Play{files_.voice("a", 10.0), false, 0.0});  // 2
    for (int i = 0; i < 62; ++i) {
        h.send(Cmd::SetVolume{0.25f});  // 3..64
    }
    h.send(Cmd::SetVolume{1.0f});  // 65th: next callback
    // The first callback drains commands 1 to 64, so the volume is 0.25 and the output is 0.5 *
    // 0.25 = 0.125. The 65th command waits for the next callback, which gives 0.5.
    EXPECT_EQ(h.run(1)[0], 0.125f);
    EXPECT_EQ(h.run(1)[0], 0.5f);
}

TEST_F(MixerTest, SeventeenthLayeredPlayDropsTheOldestAtOnce) {
    MixerHarness h;
    Voice first = files_.voice("v0", 10.0);
    first.fade_out = 2.0;
    h.send(Cmd::Play{first, true, 1.0});
    h.send(Cmd::Stop{"v0"});  // stopping, with 2 s to go
    for (int i = 1; i < 16; ++i) {
        h.send(Cmd::Play{files_.voice("v" + std::to_string(i), 10.0), false, 0.0});
    }
    // v0 is fading out over 2 s while v1 to v15 play: sixteen voices in all.
    h.run(1);
    ASSERT_EQ(h.state->voices.size(), 16u);
    EXPECT_TRUE(h.state->voices[0].state.stopping());
    EXPECT_TRUE(h.state->voices[0].board);
    // The seventeenth play drops the oldest voice at once, even mid fade-out, and the vector never
    // grows past kMaxVoices.
    h.send(Cmd::Play{files_.voice("v16", 10.0), false, 0.0});
    h.run(1);
    std::vector<std::string> expected;
    for (int i = 1; i <= 16; ++i) {
        expected.push_back("v" + std::to_string(i));
    }
    EXPECT_EQ(collect_voice_ids(h.state->voices), expected);
    EXPECT_EQ(h.state->voices.capacity(), kMaxVoices);
}

TEST_F(MixerTest, NextOrPreviousDuringACrossfadeMovesOneTrackAndTheReportsFollow) {
    for (const bool backward : {false, true}) {
        // How many frames into the 0.5 s crossfade from a to b: from its first frame to 100 frames
        // short of its end.
        for (std::size_t into : {1u, 800u, 2000u, 3900u}) {
            SCOPED_TRACE(::testing::Message() << (backward ? "previous " : "next ") << into);
            MixerHarness h;
            no_fades(h);
            std::vector<PlaylistTrack> tracks{files_.track("a", 2.0), files_.track("b", 2.0),
                                              files_.track("c", 2.0), files_.track("d", 2.0)};
            h.send(Cmd::StartPlaylist{playlist_player_new(std::move(tracks), 0.5, false)});
            h.run(12000 + into);  // the crossfade from a to b runs from 1.5 s to 2 s
            // The index already points at b once the crossfade starts.
            ASSERT_EQ(h.state->playlist->index, 1u);
            h.reports();
            // Skipping counts from b, so one step lands on c or back on a.
            h.send(Cmd::SkipTrack{backward});
            const std::size_t expected = backward ? 0 : 2;
            // A second of 10 ms buffers, as a device asks for them.
            for (int buffer = 0; buffer < 100; ++buffer) {
                h.run(80);
                ASSERT_TRUE(h.state->queue_active());
                ASSERT_EQ(h.state->playlist->index, expected) << "buffer " << buffer;
            }
            // Every report in that second shows the 1-based number of the track skipped to.
            for (const PlaybackStatus& report : h.reports()) {
                ASSERT_TRUE(report.queue.has_value());
                EXPECT_EQ(report.queue->number, expected + 1);
            }
        }
    }
}

TEST_F(MixerTest, ExclusivePlayTurnsTheQueueTrackIntoABoardVoice) {
    MixerHarness h;
    no_fades(h);
    std::vector<PlaylistTrack> tracks{files_.track("a", 1.0), files_.track("b", 1.0)};
    h.send(Cmd::StartPlaylist{playlist_player_new(std::move(tracks), 0.5, false)});
    // a ends at 8000 frames, so its 0.5 s crossfade began at 4000. After 4100 frames, b is current
    // while a still fades out.
    h.run(4100);  // 0.0125 s into the 0.5 s crossfade from a to b
    ASSERT_TRUE(h.state->playlist.has_value());
    ASSERT_TRUE(h.state->playlist->outgoing.has_value());
    EXPECT_EQ(h.state->playlist->current->id, "b");
    h.reports();

    // An exclusive play with a 0.3 s crossfade ends the playlist and cuts the outgoing a. b stays
    // as a board voice fading out over 0.3 s while n crossfades in.
    h.send(Cmd::Play{files_.voice("n", 2.0), true, 0.3});
    h.run(1);
    EXPECT_FALSE(h.state->playlist.has_value());  // the tail of a is cut at once
    ASSERT_EQ(h.state->voices.size(), 2u);
    const Voice& b = h.state->voices[0];
    const Voice& n = h.state->voices[1];
    EXPECT_EQ(b.id, "b");
    EXPECT_TRUE(b.board);
    EXPECT_TRUE(b.state.stopping());
    EXPECT_EQ(b.stop_length, 0.3);
    EXPECT_EQ(n.id, "n");
    EXPECT_TRUE(n.board);
    EXPECT_EQ(n.crossfade_in, 0.3);
    auto reports = h.reports();
    // One report, with no queue. Its ids list the voices in order, and the cursor follows the new
    // voice.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].queue.has_value());
    EXPECT_EQ(reports[0].ids, (std::vector<std::string>{"b", "n"}));
    EXPECT_EQ(reports[0].cursor->id, "n");
}

TEST_F(MixerTest, ExclusivePlayCrossfadesTheBoardAndLayeredPlaysLeaveIt) {
    MixerHarness h;
    no_fades(h);
    h.send(Cmd::Play{files_.voice("a", 10.0), true, 1.0});
    h.send(Cmd::Play{files_.voice("l", 10.0), false, 1.0});
    h.run(1);
    // b lasts only 0.4 s, so the 1 s crossfade comes out as 0.2 s on both sides.
    h.send(Cmd::Play{files_.voice("b", 0.4), true, 1.0});
    h.run(1);
    ASSERT_EQ(h.state->voices.size(), 3u);
    EXPECT_TRUE(h.state->voices[0].state.stopping());
    EXPECT_NEAR(h.state->voices[0].stop_length, 0.2, 1e-12);
    EXPECT_TRUE(h.state->voices[1].state.playing());  // layered: untouched
    EXPECT_NEAR(h.state->voices[2].crossfade_in, 0.2, 1e-12);
}

TEST_F(MixerTest, PauseAndResumeFadeInStraightLines) {
    MixerHarness h;
    h.send(Cmd::SetTransportFade{0.01, 0.01});  // 80 frames each
    h.send(Cmd::SetVolume{1.0f});
    h.send(Cmd::Play{files_.voice("a", 10.0), false, 0.0});
    h.run(100);
    EXPECT_EQ(h.state->voices[0].fade_in, 0.01);  // the play fade, nothing played before
    h.reports();

    h.send(Cmd::TogglePause{});
    // One frame per callback shows the fade frame by frame, from 0.5 at n = 0 down to 0 at n = 80.
    auto down = h.run_frames(81);
    for (int n = 0; n <= 80; ++n) {
        EXPECT_NEAR(down[n], 0.5 * (1.0 - n / 80.0), 1e-5) << n;
    }
    EXPECT_TRUE(h.state->fully_paused());
    EXPECT_EQ(h.state->fade_gain, 0.0);
    // Fully paused: frozen, silent, and no periodic reports.
    const double frozen = h.state->voices[0].position;
    h.reports();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(h.run(80)[0], 0.0f);
    }
    EXPECT_EQ(h.state->voices[0].position, frozen);
    EXPECT_TRUE(h.reports().empty());

    h.send(Cmd::TogglePause{});  // resume from 0
    auto up = h.run_frames(40);
    for (int n = 0; n < 40; ++n) {
        // Resuming starts from 0 and climbs 1/80 per frame.
        EXPECT_NEAR(up[n], 0.5 * (n / 80.0), 1e-5) << n;
    }
    // Pausing half-way up turns back from the level reached, over the whole fade.
    h.send(Cmd::TogglePause{});
    // The turn starts from gain 0.5, which falls to 0 over the full 80 frames, half the usual step
    // per frame.
    auto back = h.run_frames(81);
    for (int n = 0; n <= 80; ++n) {
        EXPECT_NEAR(back[n], 0.25 * (1.0 - n / 80.0), 1e-5) << n;
    }
    EXPECT_TRUE(h.state->fully_paused());
}

TEST_F(MixerTest, ZeroLengthTransportFadesAreImmediate) {
    MixerHarness h;
    no_fades(h);
    h.send(Cmd::SetVolume{1.0f});
    h.send(Cmd::Play{files_.voice("a", 10.0), false, 0.0});
    EXPECT_EQ(h.run(1)[0], 0.5f);
    // With zero-length fades, pause and resume switch the gain within a single frame.
    h.send(Cmd::TogglePause{});
    EXPECT_EQ(h.run(1)[0], 0.0f);
    EXPECT_TRUE(h.state->fully_paused());
    h.send(Cmd::Resume{});
    EXPECT_EQ(h.run(1)[0], 0.5f);
}

TEST_F(MixerTest, PlayWhilePausedResumesFromTheCurrentLevel) {
    MixerHarness h;
    h.send(Cmd::SetTransportFade{0.01, 0.01});
    h.send(Cmd::SetVolume{1.0f});
    Voice a = files_.voice("a", 10.0);
    h.send(Cmd::Play{a, false, 0.0});
    h.run(100);
    h.send(Cmd::TogglePause{});
    h.run(40);  // half-way down
    // 40 of the 80 fade frames leave the gain at 0.5.
    EXPECT_NEAR(h.state->fade_gain, 0.5, 1e-9);
    // A play during a pause resumes the transport; b's value of 0 keeps it out of the output.
    h.send(Cmd::Play{files_.voice("b", 10.0, 0), false, 0.0});  // silent layer
    auto up = h.run_frames(41);
    for (int n = 0; n <= 40; ++n) {
        EXPECT_NEAR(up[n], 0.5 * (0.5 + 0.5 * n / 80.0), 1e-5) << n;  // the whole fade length
    }
    EXPECT_FALSE(h.state->paused);
    EXPECT_EQ(h.state->voices[1].fade_in, 0.0);  // something was playing: its own fade-in
}

TEST_F(MixerTest, FirstPlayGetsTheDefaultPlayFade) {
    MixerHarness h;
    h.send(Cmd::Play{files_.voice("a", 10.0), false, 0.0});
    h.run(1);
    // Defaults before any SetTransportFade or SetVolume: 0.25 s fades and volume 0.7. A first play
    // fades in over that fade length.
    EXPECT_EQ(h.state->voices[0].fade_in, 0.25);
    EXPECT_EQ(h.state->volume, 0.7f);
    EXPECT_EQ(h.state->pause_fade, 0.25);
}

TEST_F(MixerTest, ReportRules) {
    MixerHarness h;
    h.run(80);
    EXPECT_TRUE(h.reports().empty());  // silent and unchanged
    h.send(Cmd::SetVolume{0.3f});
    h.run(80);
    EXPECT_TRUE(h.reports().empty());  // the volume alone never reports
    h.send(Cmd::Stop{"nobody"});
    h.run(80);
    EXPECT_EQ(h.reports().size(), 1u);  // any other command does, even without effect
    h.send(Cmd::TogglePause{});
    h.run(80);
    auto r = h.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].paused);  // nothing playing: no pause
    EXPECT_FALSE(h.state->paused);

    // The first callback that plays reports at once, then every 0.1 s.
    no_fades(h);
    h.send(Cmd::Play{files_.voice("a", 0.5), true, 0.0});
    std::vector<int> at;
    for (int cb = 0; cb < 60; ++cb) {  // 0.6 s in 0.01 s buffers; the voice ends at 0.5 s
        h.run(80);
        if (!h.reports().empty()) {
            at.push_back(cb);
        }
    }
    ASSERT_GE(at.size(), 6u);
    EXPECT_EQ(at[0], 0);
    for (std::size_t i = 1; i + 1 < at.size(); ++i) {
        // Reports come every 10 buffers of 80 frames, 0.1 s, give or take one buffer.
        EXPECT_NEAR(at[i] - at[i - 1], 10, 1) << i;
    }
    EXPECT_EQ(at.back(), 50);  // its last frame was in buffer 49; it ends in 50: changed
    EXPECT_TRUE(h.state->voices.empty());
}

TEST_F(MixerTest, ReportsEvery16MillisecondsDuringATransportFade) {
    MixerHarness h;
    h.send(Cmd::SetTransportFade{0.0, 0.2});
    h.send(Cmd::Play{files_.voice("a", 10.0), false, 0.0});
    h.run(80);
    h.reports();
    h.send(Cmd::TogglePause{});
    std::vector<int> at;
    int fully_paused_at = -1;
    for (int cb = 0; cb < 60; ++cb) {
        h.run(40);  // 5 ms
        auto r = h.reports();
        if (!r.empty()) {
            at.push_back(cb);
            // Each report's fade gain matches the state after the buffer it follows.
            EXPECT_EQ(r.back().fade_gain, h.state->fade_gain);
        }
        if (fully_paused_at < 0 && h.state->fully_paused()) {
            fully_paused_at = cb;
        }
    }
    // The command at 0, then every 4 buffers (20 ms >= 16 ms) until the fade
    // ends after 200 ms, which is reported; then nothing.
    ASSERT_TRUE(h.state->fully_paused());
    // 0.2 s of 5 ms buffers is 40 buffers, so the pause completes near buffer 39.
    EXPECT_NEAR(fully_paused_at, 39, 1);
    ASSERT_GE(at.size(), 10u);
    EXPECT_EQ(at.front(), 0);
    EXPECT_EQ(at.back(), fully_paused_at);
    for (std::size_t i = 1; i + 1 < at.size(); ++i) {
        EXPECT_EQ(at[i] - at[i - 1], 4) << i;
    }
}

TEST_F(MixerTest, ReportContent) {
    MixerHarness h;
    no_fades(h);
    h.send(Cmd::SetVolume{1.0f});
    // Queue tracks at 8192 and 16384 (0.25 and 0.5) and a layered voice at 4096 (0.125), all at
    // volume 1.
    std::vector<PlaylistTrack> tracks{files_.track("q1", 1.0, 8192), files_.track("q2", 1.0)};
    h.send(Cmd::StartPlaylist{playlist_player_new(std::move(tracks), 0.0, false)});
    h.send(Cmd::Play{files_.voice("lay", 2.0, 4096), false, 0.0});
    // One second finishes q1 with no crossfade, so q2 starts.
    h.run(8000);
    h.reports();
    // Forces the next callback to report.
    h.state->report_countdown = 0.0;
    h.run(800);
    auto r = h.reports();
    ASSERT_EQ(r.size(), 1u);
    const PlaybackStatus& s = r[0];
    EXPECT_FALSE(s.paused);
    EXPECT_EQ(s.ids, (std::vector<std::string>{"lay"}));
    ASSERT_TRUE(s.queue.has_value());
    EXPECT_EQ(*s.queue, (PlaybackQueueStatus{2, 2, "q2"}));
    ASSERT_TRUE(s.cursor.has_value());  // the queue track before a layered voice
    EXPECT_EQ(s.cursor->id, "q2");
    EXPECT_NEAR(s.cursor->seconds, 0.1, 1e-9);
    EXPECT_EQ(s.cursor->length, 1.0);
    // Levels list the layered voices, then the queue track, each by its peak. The mix peak is the
    // peak of their sum, 0.125 + 0.5 = 0.625.
    ASSERT_EQ(s.levels.size(), 2u);
    EXPECT_EQ(s.levels[0], (std::pair<std::string, float>{"lay", 0.125f}));
    EXPECT_EQ(s.levels[1], (std::pair<std::string, float>{"q2", 0.5f}));
    EXPECT_EQ(s.mix_peak, 0.625f);
    EXPECT_EQ(s.fade_gain, 1.0);
    // Sending a report resets the peaks it carried.
    EXPECT_EQ(h.state->mix_peak, 0.0f);
    EXPECT_EQ(h.state->playlist->current->peak, 0.0f);
}

TEST_F(MixerTest, AQueueThatEndsIsReportedThenDropped) {
    MixerHarness h;
    no_fades(h);
    // 0.01 s is 80 frames, so the track ends during the second run.
    std::vector<PlaylistTrack> tracks{files_.track("q", 0.01)};
    h.send(Cmd::StartPlaylist{playlist_player_new(std::move(tracks), 0.0, false)});
    h.run(40);
    auto first = h.reports();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].queue->number, 1u);
    h.run(80);  // ends inside this buffer
    auto r = h.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].queue.has_value());
    EXPECT_FALSE(h.state->playlist.has_value());
    h.run(80);
    EXPECT_TRUE(h.reports().empty());
}

TEST_F(MixerTest, ATrackChangeIsReported) {
    MixerHarness h;
    no_fades(h);
    std::vector<PlaylistTrack> tracks{files_.track("a", 0.01), files_.track("b", 1.0)};
    h.send(Cmd::StartPlaylist{playlist_player_new(std::move(tracks), 0.0, false)});
    h.run(40);
    h.reports();
    // The 40 frames left of a end inside this 60-frame buffer, giving exactly one report, numbered
    // 2.
    h.run(60);  // a ends, b starts
    auto r = h.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].queue->number, 2u);
}

// Either way the last sound goes while the transport is paused (it runs out
// during the pause fade, or StopAll silences everything), the pause is cleared
// and the transport is left playing.
TEST_F(MixerTest, PlaybackThatEndsWhilePausedClearsThePause) {
    struct Case {
        const char* what;
        const char* id;
        double seconds;  // of the voice
        int paused_for;  // callbacks into the pause
        bool stop_all;   // else the voice runs out
        int then;        // callbacks after
    };
    // In the first case the voice has 80 frames: 40 play inside the 1 s pause fade, and the next
    // 80 run it out while still paused. In the second case, StopAll comes 10 frames into the pause
    // fade.
    for (const Case& c : {Case{"the voice ends during the pause fade", "a", 0.01, 40, false, 80},
                          Case{"StopAll", "c", 10.0, 10, true, 1}}) {
        SCOPED_TRACE(c.what);
        MixerHarness h;
        h.send(Cmd::SetTransportFade{0.0, 1.0});
        h.send(Cmd::Play{files_.voice(c.id, c.seconds), false, 0.0});
        h.send(Cmd::TogglePause{});
        h.run(c.paused_for);
        if (c.stop_all) {
            h.send(Cmd::StopAll{});
        } else {
            EXPECT_TRUE(h.state->paused);
        }
        h.run(c.then);
        if (c.stop_all) {
            EXPECT_TRUE(h.state->voices.empty());
        }
        // Either way the transport ends unpaused, at full gain, with no fade pending.
        EXPECT_FALSE(h.state->paused);
        EXPECT_EQ(h.state->fade_gain, 1.0);
        EXPECT_EQ(h.state->fade_remaining, 0.0);
    }
}

TEST_F(MixerTest, StopCommands) {
    MixerHarness h;
    // a (1 s fade-out) and b (no fade-out) play as layered voices.
    play_fading_a_then_b(h, false, 0.0);
    h.send(Cmd::Stop{"a"});
    h.run(1);
    ASSERT_EQ(h.state->voices.size(), 2u);
    EXPECT_TRUE(h.state->voices[0].state.stopping());
    h.send(Cmd::Stop{"b"});  // no fade-out: at once
    h.run(1);
    EXPECT_EQ(collect_voice_ids(h.state->voices), (std::vector<std::string>{"a"}));

    // RemoveSounds drops a queue that holds one of the sounds.
    std::vector<PlaylistTrack> tracks{files_.track("q1", 1.0), files_.track("q2", 1.0)};
    h.send(Cmd::StartPlaylist{playlist_player_new(std::move(tracks), 0.0, false)});
    // A set that names no queued or playing sound changes nothing.
    h.send(Cmd::RemoveSounds{SoundIdSet{"zz"}});
    h.run(1);
    EXPECT_TRUE(h.state->playlist.has_value());
    // q2 is only queued, not current, yet naming it drops the whole queue; a goes at once too.
    h.send(Cmd::RemoveSounds{SoundIdSet{"q2", "a"}});
    h.run(1);
    EXPECT_FALSE(h.state->playlist.has_value());
    EXPECT_TRUE(h.state->voices.empty());
    // StopAll: PlaybackThatEndsWhilePausedClearsThePause.
}

TEST_F(MixerTest, FullyPausedStopsAndCrossfadesRemoveAtOnce) {
    MixerHarness h;
    play_fading_a_then_b(h, true, 1.0);
    h.send(Cmd::TogglePause{});
    // With zero transport fades, one frame is enough to be fully paused.
    h.run(1);
    ASSERT_TRUE(h.state->fully_paused());
    // While fully paused, a's 1 s fade-out is skipped and a goes at once.
    h.send(Cmd::Stop{"a"});
    h.run(1);
    EXPECT_EQ(collect_voice_ids(h.state->voices), (std::vector<std::string>{"b"}));
}

TEST_F(MixerTest, SeekMovesTheBoardVoiceFirst) {
    MixerHarness h;
    no_fades(h);
    h.send(Cmd::Play{files_.voice("s", 2.0), true, 0.0});
    h.send(Cmd::Play{files_.voice("s", 2.0), false, 0.0});
    h.send(Cmd::Seek{"s", 1.5});
    h.run(1);
    // The board voice takes the seek: 1.5 s is frame 12000, plus the frame rendered. The layered s
    // only advanced one frame.
    EXPECT_NEAR(h.state->voices[0].position, 12001.0, 1e-9);
    EXPECT_NEAR(h.state->voices[1].position, 1.0, 1e-9);
    h.send(Cmd::Seek{"s", 99.0});  // past the end: the last frame
    h.send(Cmd::Seek{"s", -1.0});  // layered gets nothing: the board voice wins again
    h.run(1);
    // 99 s clamps to the last frame and -1 s to frame 0. The later seek wins within one callback,
    // so after one rendered frame the position reads 1.
    EXPECT_NEAR(h.state->voices[0].position, 1.0, 1e-9);

    // Without a board voice the layered one moves; past the end is the last frame.
    MixerHarness l;
    no_fades(l);
    l.send(Cmd::Play{files_.voice("s", 2.0), false, 0.0});
    l.send(Cmd::Seek{"s", 99.0});
    l.run(1);
    EXPECT_FALSE(l.state->voices.empty());
    EXPECT_NEAR(l.state->voices[0].position, 16000.0, 1e-9);  // 15999, then one frame on

    // With a queue, the queue's track is asked when no board voice plays it.
    MixerHarness q;
    no_fades(q);
    std::vector<PlaylistTrack> tracks{files_.track("t", 2.0)};
    q.send(Cmd::StartPlaylist{playlist_player_new(std::move(tracks), 0.0, false)});
    q.send(Cmd::Play{files_.voice("t", 2.0), false, 0.0});
    q.send(Cmd::Seek{"t", 1.0});
    q.run(1);
    // The queue's t takes the seek, 8000 plus the rendered frame, and the layered t only advances
    // one frame.
    EXPECT_NEAR(q.state->playlist->current->position, 8001.0, 1e-9);
    EXPECT_NEAR(q.state->voices[0].position, 1.0, 1e-9);
}

TEST_F(MixerTest, StartPlaylistRemovesBoardVoicesAndFadesInFromSilence) {
    MixerHarness h;
    h.send(Cmd::Play{files_.voice("b", 10.0), true, 0.0});
    h.send(Cmd::Play{files_.voice("l", 10.0), false, 0.0});
    std::vector<PlaylistTrack> tracks{files_.track("q", 1.0)};
    h.send(Cmd::StartPlaylist{playlist_player_new(std::move(tracks), 0.0, false)});
    h.run(1);
    // The exclusive b is removed and the layered l stays.
    EXPECT_EQ(collect_voice_ids(h.state->voices), (std::vector<std::string>{"l"}));
    EXPECT_EQ(h.state->playlist->current->fade_in, 0.0);  // something was playing

    MixerHarness quiet;
    std::vector<PlaylistTrack> t2{files_.track("q", 1.0)};
    quiet.send(Cmd::StartPlaylist{playlist_player_new(std::move(t2), 0.0, false)});
    quiet.run(1);
    // With nothing playing, the playlist fades in over the default 0.25 s.
    EXPECT_EQ(quiet.state->playlist->current->fade_in, 0.25);
}

TEST_F(MixerTest, TransportLoopWrapsVoices) {
    MixerHarness h;
    no_fades(h);
    h.send(Cmd::SetLoop{true});
    h.send(Cmd::Play{files_.voice("a", 0.01), false, 0.0});
    // An 80-frame voice over 800 frames: looping keeps it alive through ten passes, and once
    // looping is off it ends within the next 800.
    h.run(800);
    EXPECT_EQ(h.state->voices.size(), 1u);
    h.send(Cmd::SetLoop{false});
    h.run(800);
    EXPECT_TRUE(h.state->voices.empty());
}

TEST_F(MixerTest, AMonitorRouteSilencesTheDefaultOutput) {
    auto sinks = std::make_shared<RouteSinks>();
    auto monitor = std::make_shared<FrameRing>(100);
    auto voice = std::make_shared<FrameRing>(100);
    replace_route_sinks(*sinks, {RouteSink{voice, false}, RouteSink{monitor, true}});
    sinks->monitor_routed = true;
    MixerHarness h(2, 8000.0, sinks);
    no_fades(h);
    h.send(Cmd::SetVolume{0.5f});
    h.send(Cmd::Play{stereo_voice("a", 1.0f, -1.0f), false, 0.0});
    // The monitor ring receives frames after the 0.5 volume, the other ring gets the voice's raw
    // (1, -1), and the device buffer gets only zeros.
    auto out = h.run(10);
    for (float v : out) {
        EXPECT_EQ(v, 0.0f);
    }
    ASSERT_EQ(monitor->size(), 10u);
    EXPECT_EQ(monitor->at(0), (RouteFrame{0.5f, -0.5f}));
    EXPECT_EQ(voice->at(0), (RouteFrame{1.0f, -1.0f}));
    auto r = h.reports();
    ASSERT_FALSE(r.empty());
    // The reported level is the voice's peak before the volume is applied.
    EXPECT_EQ(r[0].levels[0].second, 1.0f);

    std::vector<std::uint16_t> u(4, 1);
    // The unsigned output path is silenced too, at the midpoint 0x8000.
    engine_output_callback_u16(*h.state, u.data(), 2);
    EXPECT_EQ(u, std::vector<std::uint16_t>(4, 0x8000));
}

}  // namespace
}  // namespace plumora
