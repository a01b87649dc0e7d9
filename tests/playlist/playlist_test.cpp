/*
 * Exercises the playlist player: a queue of prepared tracks rendered one output frame or one block
 * at a time, with a crossfade between neighbours, repeat, skip, seek and a transport loop that
 * holds the current track. Each test writes constant-valued WAV files into a temporary directory
 * at 1 kHz and plays them at 1 kHz, so track positions, window starts and fade levels become plain
 * frame counts. The later tests cover the preparation step: reading a UUID as a big-endian number,
 * the Fisher-Yates shuffle driven by UUID draws, opening each sound's file once and skipping files
 * that fail. A last test checks block rendering against frame-by-frame rendering over every
 * combination of settings.
 */
#include "playlist/playlist.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "library/records.hpp"
#include "playlist/playlist_internal.hpp"
#include "playlist/random_uuid.hpp"
#include "support/wav_fixture.hpp"
#include "voice/frame.hpp"
#include "voice/wav.hpp"

namespace plumora {
namespace {

using namespace plumora::testing;

// Files at 1 kHz played at 1 kHz: one file frame per output frame, so that
// positions and times in the tests are plain frame counts.
constexpr std::uint32_t kRate = 1000;
// Length of one output frame in seconds, passed as the time step to every render call.
constexpr double kFs = 1.0 / kRate;

// A sound trimmed to [0, seconds] at unity gain; its name, "Sound " plus the id, is what
// prepare_playlist_tracks reports for a skipped file.
Sound sound(const std::string& id, double seconds) {
    Sound s;
    s.id = id;
    s.name = "Sound " + id;
    s.start = 0.0;
    s.end = seconds;
    s.gain = 1.0f;
    return s;
}

class PlaylistTest : public ::testing::Test {
  protected:
    // A track of `seconds` whose every sample is value / 32768.
    PlaylistTrack track(const std::string& id, double seconds, int value) {
        // The frame count follows the trim, so the file ends exactly at the trim end: 1.5 s gives
        // 1500 frames.
        return track(sound(id, seconds), value, static_cast<std::size_t>(seconds * kRate));
    }
    PlaylistTrack track(const Sound& s, int value, std::size_t frames) {
        // The file holds one constant value, so any output frame can be checked against a known
        // level or a known mix of two.
        auto wav = open_wav(dir_.write(s.id + ".wav", constant_mono16(kRate, frames, value)));
        EXPECT_TRUE(wav.has_value());
        return PlaylistTrack{s, *wav};
    }
    static std::vector<PlaylistTrack> list(std::initializer_list<PlaylistTrack> tracks) {
        return std::vector<PlaylistTrack>(tracks);
    }
    // Renders `frames` frames and returns the left channel of each.
    static std::vector<float> run(PlaylistPlayer& p, std::size_t frames, bool loop = false) {
        std::vector<float> out;
        // Each call advances the player by one frame; the transport loop flag is held for the
        // whole run.
        for (std::size_t i = 0; i < frames; ++i)
            out.push_back(playlist_next_frame(p, kFs, loop).left);
        return out;
    }

    TempDir dir_;
};

// These levels are exact in float, so unfaded frames can be compared with plain equality.
constexpr float kA = 0.5f;    // 16384 / 32768
constexpr float kB = 0.25f;   // 8192 / 32768
constexpr float kC = 0.125f;  // 4096 / 32768

TEST_F(PlaylistTest, NewPlayerStartsOnTheFirstTrackWithoutCrossfadeOrLoop) {
    Sound looping = sound("a", 1.0);
    looping.looping = true;
    looping.fade_in = 0.5;
    looping.start = 0.25;
    // The 0.25 s trim start reads as file frame 250, while fade_in stays in seconds; the queued
    // copy drops the sound's own looping flag.
    auto p =
        playlist_player_new(list({track(looping, 16384, 1000), track("b", 1.0, 8192)}), 1.5, true);
    ASSERT_TRUE(p.current.has_value());
    EXPECT_EQ(p.current->id, "a");
    EXPECT_EQ(p.current->start, 250.0);
    EXPECT_EQ(p.current->position, 250.0);
    EXPECT_EQ(p.current->end, 1000.0);
    EXPECT_EQ(p.current->fade_in, 0.5);
    EXPECT_FALSE(p.current->looping) << "a queued sound never loops";
    EXPECT_FALSE(p.current->board);
    EXPECT_EQ(p.current->crossfade_in, 0.0);
    EXPECT_FALSE(p.outgoing.has_value());
    EXPECT_EQ(p.index, 0u);
    EXPECT_EQ(p.crossfade, 1.5);
    EXPECT_TRUE(p.repeat);

    // An empty queue has no current voice: rendering gives a silent frame and a skip in either
    // direction leaves it empty.
    auto empty = playlist_player_new({}, 1.0, true);
    EXPECT_FALSE(empty.current.has_value());
    EXPECT_EQ(playlist_next_frame(empty, kFs, false), StereoFrame{});
    playlist_skip(empty, false);
    playlist_skip(empty, true);
    EXPECT_FALSE(empty.current.has_value());
}

TEST_F(PlaylistTest, CrossfadeWindowIsHalfTheShorterNeighbour) {
    struct Case {
        const char* name;
        double crossfade;
        double first, second;     // seconds
        std::size_t start_frame;  // output frame on which the second track starts
        double x;                 // crossfade it starts with
    };
    // The window is the setting capped at half the shorter of the two tracks, and the second track
    // takes over that far before the first one's end. First case: min(3, 4 / 2) = 2 s, so b starts
    // at 10 − 2 = 8 s, frame 8000; third case: min(5, 2 / 2) = 1 s, frame 1000.
    const Case cases[] = {
        {"3 s between 10 s and 4 s: half the second", 3.0, 10.0, 4.0, 8000, 2.0},
        {"the setting when both are long", 1.0, 10.0, 10.0, 9000, 1.0},
        {"half the first when it is shorter", 5.0, 2.0, 10.0, 1000, 1.0},
        {"crossfade 0: straight after the last frame", 0.0, 2.0, 2.0, 2000, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = playlist_player_new(list({track("a", c.first, 16384), track("b", c.second, 8192)}),
                                     c.crossfade, false);
        // After start_frame frames the first track is still current; the next frame is the one
        // that switches.
        run(p, c.start_frame);
        ASSERT_EQ(p.index, 0u);
        playlist_next_frame(p, kFs, false);
        ASSERT_EQ(p.index, 1u);
        EXPECT_EQ(p.current->id, "b");
        EXPECT_DOUBLE_EQ(p.current->crossfade_in, c.x);
        if (c.x > 0) {
            ASSERT_TRUE(p.outgoing.has_value());
            EXPECT_EQ(p.outgoing->id, "a");
            EXPECT_DOUBLE_EQ(p.outgoing->crossfade_out, c.x);
        } else {
            EXPECT_FALSE(p.outgoing.has_value());
        }
    }
}

TEST_F(PlaylistTest, CrossfadeMixesBothTracksLinearlyThenDropsTheOldOne) {
    auto p =
        playlist_player_new(list({track("a", 10.0, 16384), track("b", 4.0, 8192)}), 3.0, false);
    // a is 10 s, b 4 s, crossfade 3 s: the window is 2 s, so the first 8000 frames are a alone.
    const auto before = run(p, 8000);
    EXPECT_FLOAT_EQ(before.front(), kA);
    EXPECT_FLOAT_EQ(before.back(), kA);

    const auto fade = run(p, 2000);
    // On the switch frame b's gain is 0 and a's is 1, so only a is heard.
    EXPECT_FLOAT_EQ(fade[0], kA);  // the new track rises from silence
    // Half-way: each voice at half its level.
    EXPECT_NEAR(fade[1000], 0.5f * kA + 0.5f * kB, 1e-4);
    // At the end of the window a has faded almost to nothing.
    EXPECT_NEAR(fade[1999], kB, 1e-3);
    ASSERT_TRUE(p.outgoing.has_value());

    // Frame 10000 is a's trim end; by the second frame after the window a is gone and b plays at
    // its full level.
    const auto after = run(p, 2);
    EXPECT_FALSE(p.outgoing.has_value()) << "the old track is dropped at its trim end";
    EXPECT_FLOAT_EQ(after[1], kB);
}

TEST_F(PlaylistTest, CrossfadeZeroJoinsTheTracksWithoutGapOrOverlap) {
    // With no crossfade, a's 100 frames are followed directly by b's 100 frames.
    auto p = playlist_player_new(list({track("a", 0.1, 16384), track("b", 0.1, 8192)}), 0.0, false);
    const auto out = run(p, 200);
    for (int i = 0; i < 100; ++i) ASSERT_FLOAT_EQ(out[i], kA) << i;
    for (int i = 100; i < 200; ++i) ASSERT_FLOAT_EQ(out[i], kB) << i;
}

TEST_F(PlaylistTest, EndOfTheQueue) {
    {
        SCOPED_TRACE("last track without repeat finishes at its trim end");
        auto p =
            playlist_player_new(list({track("a", 0.1, 16384), track("b", 0.1, 8192)}), 0.0, false);
        // Both 100-frame tracks have played; the last one stays current until the next call finds
        // it at its end.
        run(p, 200);
        ASSERT_TRUE(p.current.has_value());
        EXPECT_EQ(p.index, 1u);
        // That call returns silence and clears the current voice.
        EXPECT_EQ(playlist_next_frame(p, kFs, false), StereoFrame{});
        EXPECT_FALSE(p.current.has_value());
    }
    {
        SCOPED_TRACE("with repeat the last track crossfades into the first");
        auto p =
            playlist_player_new(list({track("a", 1.0, 16384), track("b", 1.0, 8192)}), 0.2, true);
        run(p, 800);
        EXPECT_EQ(p.index, 0u);
        run(p, 1);
        EXPECT_EQ(p.index, 1u) << "0.2 s before the end of the first";
        run(p, 800);
        EXPECT_EQ(p.index, 0u);
        ASSERT_TRUE(p.outgoing.has_value());
        EXPECT_EQ(p.outgoing->id, "b");
        // The switch frame has already played one frame of the restarted track, so its position is
        // 1 past trim start 0.
        EXPECT_EQ(p.current->position, 1.0) << "track 0 starts again from its trim start";
    }
    {
        SCOPED_TRACE("a one-track queue with repeat crossfades into itself");
        // With one track the window is min(0.2, 1 / 2) = 0.2 s, and the track crossfades with its
        // own tail.
        auto p = playlist_player_new(list({track("a", 1.0, 16384)}), 0.2, true);
        run(p, 801);
        EXPECT_EQ(p.index, 0u);
        ASSERT_TRUE(p.outgoing.has_value());
        EXPECT_EQ(p.outgoing->id, "a");
        EXPECT_DOUBLE_EQ(p.current->crossfade_in, 0.2);
        const auto out = run(p, 400);
        // Half-way through the window the rising and falling copies of the same constant add up to
        // its full level; after 400 frames the tail is gone.
        EXPECT_NEAR(out[100], kA, 1e-3) << "rise and fall sum to the full level";
        EXPECT_FALSE(p.outgoing.has_value());
        EXPECT_TRUE(p.current.has_value());
    }
}

TEST_F(PlaylistTest, Skip) {
    struct Case {
        const char* name;
        bool repeat;
        std::size_t from;
        bool backward;
        bool finished;
        std::size_t to;
    };
    // Backward from the first track stays on it and restarts it; forward from the last track wraps
    // only with repeat and otherwise ends the queue.
    const Case cases[] = {
        {"back on the first track restarts it", false, 0, true, false, 0},
        {"back from the third", false, 2, true, false, 1},
        {"forward from the first", false, 0, false, false, 1},
        {"forward on the last without repeat finishes", false, 2, false, true, 0},
        {"forward on the last with repeat goes to the first", true, 2, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = playlist_player_new(
            list({track("a", 1.0, 16384), track("b", 1.0, 8192), track("c", 1.0, 4096)}), 0.5,
            c.repeat);
        // Each case starts 100 frames into track `from`, well clear of the 500-frame point where a
        // crossfade would begin.
        if (c.from > 0) playlist_start_track(p, c.from, 0.0);
        run(p, 100);
        ASSERT_EQ(p.index, c.from);
        playlist_skip(p, c.backward);
        // A skip never starts a crossfade: the old voice stops and the new one starts at its trim
        // start with crossfade_in 0.
        EXPECT_FALSE(p.outgoing.has_value());
        if (c.finished) {
            EXPECT_FALSE(p.current.has_value());
            EXPECT_EQ(playlist_next_frame(p, kFs, false), StereoFrame{});
            continue;
        }
        ASSERT_TRUE(p.current.has_value());
        EXPECT_EQ(p.index, c.to);
        EXPECT_EQ(p.current->id, p.tracks[c.to].sound.id);
        EXPECT_EQ(p.current->position, p.current->start);
        EXPECT_EQ(p.current->crossfade_in, 0.0);
    }
}

TEST_F(PlaylistTest, SkipDuringCrossfadeStopsTheOldVoicesAtOnce) {
    auto p = playlist_player_new(
        list({track("a", 1.0, 16384), track("b", 1.0, 8192), track("c", 1.0, 4096)}), 0.5, false);
    // Window min(0.5, 0.5) = 0.5 s, so b took over on frame 501 and a is still fading out at frame
    // 700.
    run(p, 700);
    ASSERT_EQ(p.index, 1u);
    ASSERT_TRUE(p.outgoing.has_value());
    playlist_skip(p, false);
    EXPECT_EQ(p.index, 2u);
    EXPECT_FALSE(p.outgoing.has_value());
    EXPECT_EQ(p.current->crossfade_in, 0.0);
    // c plays at its full level on the very next frame, with nothing of a or b mixed in.
    EXPECT_FLOAT_EQ(playlist_next_frame(p, kFs, false).left, kC);
}

TEST_F(PlaylistTest, NextOrPreviousAtAnyPointOfACrossfadeMovesOneTrackAndStays) {
    for (const bool backward : {false, true}) {
        // Window min(1.5, 4 / 2) = 1.5 s, so the crossfade from a to b spans frames 2501 to 4000;
        // steps of 100 ms cover it from its first frame to its end.
        for (std::size_t into = 0; into <= 1500; into += 100) {
            SCOPED_TRACE(::testing::Message()
                         << (backward ? "previous " : "next ") << into << " ms in");
            auto p = playlist_player_new(list({track("a", 4.0, 16384), track("b", 4.0, 8192),
                                               track("c", 4.0, 4096), track("d", 4.0, 2048)}),
                                         1.5, false);
            run(p, 2501 + into);  // the crossfade from a to b starts after 2.5 s
            ASSERT_EQ(p.index, 1u);
            playlist_skip(p, backward);
            const std::size_t expected = backward ? 0u : 2u;
            EXPECT_EQ(p.index, expected);
            // The new track is then 2000 frames from its start, still 500 short of its own
            // crossfade point, so the index must not move.
            for (std::size_t frame = 0; frame < 2000; frame += 100) {
                run(p, 100);
                ASSERT_EQ(p.index, expected) << "after " << frame + 100 << " frames";
            }
        }
    }
}

TEST_F(PlaylistTest, SeekDuringCrossfadeEndsItAtOnce) {
    Sound b = sound("b", 4.0);
    b.fade_in = 3.0;
    // a 2 s, b 4 s, crossfade 1 s: b takes over on frame 1001, so at frame 1500 the crossfade is
    // half done.
    auto p = playlist_player_new(list({track("a", 2.0, 16384), track(b, 8192, 4000)}), 1.0, false);
    run(p, 1500);
    ASSERT_TRUE(p.outgoing.has_value());
    ASSERT_EQ(p.current->id, "b");

    // Seeking an id that is not the current track leaves the crossfade running.
    playlist_seek(p, "a", 0.5);  // the fading-out track is not the current one
    EXPECT_TRUE(p.outgoing.has_value());

    const double elapsed = p.current->elapsed;
    playlist_seek(p, "b", 1.0);
    EXPECT_FALSE(p.outgoing.has_value());
    EXPECT_EQ(p.current->crossfade_in, 0.0);
    EXPECT_EQ(p.current->position, 1000.0);
    EXPECT_EQ(p.current->elapsed, elapsed) << "its own fade-in goes on";
    EXPECT_EQ(p.current->fade_in, 3.0);
    const float level = playlist_next_frame(p, kFs, false).left;
    // b's fade-in rises linearly over 3 s and the seek kept its elapsed time, so the level is kB ×
    // elapsed / 3.
    EXPECT_NEAR(level, kB * static_cast<float>(elapsed / 3.0), 1e-4);

    // Seek clamps: a time past the end lands on the last file frame, 3999 of 4000, and a negative
    // time on frame 0.
    playlist_seek(p, "b", 99.0);
    EXPECT_EQ(p.current->position, 3999.0);
    playlist_seek(p, "b", -1.0);
    EXPECT_EQ(p.current->position, 0.0);
}

TEST_F(PlaylistTest, UnderTheTransportLoopTheOutgoingTrackStillPlaysOut) {
    // Window min(0.05, 0.1 / 2) = 0.05 s, so d takes over on frame 51 and c is still fading out at
    // frame 60.
    auto p = playlist_player_new(list({track("c", 0.1, 4096), track("d", 0.1, 8192)}), 0.05, false);
    run(p, 60);
    ASSERT_EQ(p.index, 1u);
    ASSERT_TRUE(p.outgoing.has_value());
    const auto looped = run(p, 500, true);
    EXPECT_EQ(p.index, 1u);
    EXPECT_FALSE(p.outgoing.has_value());
    // c reaches its trim end within the first 40 looped frames; from frame 100 on only d is heard.
    for (std::size_t i = 100; i < looped.size(); ++i) ASSERT_FLOAT_EQ(looped[i], kB) << i;

    run(p, 200, false);
    EXPECT_FALSE(p.current.has_value()) << "without the loop the last track runs to its end";
}

TEST_F(PlaylistTest, TransportLoopDoesNotAdvance) {
    auto p =
        playlist_player_new(list({track("a", 0.1, 16384), track("b", 0.1, 8192)}), 0.05, false);
    // 1030 frames of a 100-frame track under the loop: a wraps ten times, ends at position 30 and
    // never hands over to b.
    const auto out = run(p, 1030, true);
    EXPECT_EQ(p.index, 0u);
    EXPECT_FALSE(p.outgoing.has_value());
    for (float v : out) ASSERT_FLOAT_EQ(v, kA);

    // Off again: the track plays on from where the loop left it and crossfades
    // into the next one once it is 50 ms from its end.
    const double pos = p.current->position;
    ASSERT_EQ(pos, 30.0);
    int frames = 0;
    // The crossfade starts at position 50, 50 frames before a's end; from 30 that is 20 frames,
    // and the 21st is the switch. The 1000-frame bound ends the loop if no switch ever comes.
    while (p.index == 0 && frames < 1000) {
        playlist_next_frame(p, kFs, false);
        ++frames;
    }
    EXPECT_EQ(p.index, 1u);
    EXPECT_EQ(frames, 21);
}

TEST_F(PlaylistTest, ContainsAny) {
    auto p = playlist_player_new(list({track("a", 0.1, 1), track("b", 0.1, 1)}), 0.0, false);
    // Matching is by exact id: "A" does not match "a", and an empty id list matches nothing.
    EXPECT_TRUE(playlist_contains_any(p, {"x", "b"}));
    EXPECT_FALSE(playlist_contains_any(p, {"x", "A"}));
    EXPECT_FALSE(playlist_contains_any(p, {}));
}

// --- preparing the tracks ---------------------------------------------------

UuidBytes uuid_of(std::uint64_t high, std::uint64_t low) {
    // Big-endian: the top byte of high lands in u[0] and the bottom byte of low in u[15].
    UuidBytes u{};
    for (int i = 0; i < 8; ++i) {
        u[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
        u[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    }
    return u;
}

TEST(RandomUuid, ReadsAsABigEndian128BitNumber) {
    struct Case {
        std::uint64_t high, low, k, mod;
    };
    // Each case reads the sixteen bytes as one 128-bit number and takes it mod k; for example 2^64
    // mod 100 = 16 and (2^64 − 1) mod 100 = 15.
    const Case cases[] = {
        {0, 7, 2, 1},
        {0, 8, 2, 0},
        {0, 10, 3, 1},
        {1ull << 63, 5, 3, 1},  // 2^127 + 5
        {1ull << 63, 5, 4, 1},
        {0, 0xFFFFFFFFFFFFFFFFull, 100, 15},
        {1, 0, 100, 16},  // 2^64 mod 100
        {0x4000000000004000ull, 0x8000000000000063ull, 7, 4},
    };
    for (const Case& c : cases) {
        __extension__ using Wide = unsigned __int128;
        const Wide value = (static_cast<Wide>(c.high) << 64) | c.low;
        // Checks the expected remainder with native 128-bit arithmetic before using it against
        // uuid_mod.
        EXPECT_EQ(static_cast<std::uint64_t>(value % c.k), c.mod);  // the table itself
        EXPECT_EQ(uuid_mod(uuid_of(c.high, c.low), c.k), c.mod) << c.high << ":" << c.low;
    }
}

TEST(RandomUuid, IsVersion4AndFresh) {
    std::set<UuidBytes> seen;
    for (int i = 0; i < 200; ++i) {
        const UuidBytes u = random_uuid_v4();
        // The top nibble of byte 6 holds the version and the top two bits of byte 8 the variant;
        // 200 distinct values show that each call draws afresh.
        EXPECT_EQ(u[6] >> 4, 4);
        EXPECT_EQ(u[8] >> 6, 2);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
}

std::vector<std::string> ids(const std::vector<Sound>& sounds) {
    std::vector<std::string> out;
    for (const Sound& s : sounds) out.push_back(s.id);
    return out;
}

// Hands out the given numbers in order as UUIDs with a zero high half; the shared queue keeps its
// place across copies of the function. It must be given at least as many numbers as the shuffle
// draws.
std::function<UuidBytes()> scripted(std::vector<std::uint64_t> draws) {
    auto queue = std::make_shared<std::deque<std::uint64_t>>(draws.begin(), draws.end());
    return [queue] {
        const std::uint64_t low = queue->front();
        queue->pop_front();
        return uuid_of(0, low);
    };
}

TEST(Shuffle, FisherYatesFromTheEnd) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::uint64_t> draws;  // U for k = n, n - 1, ..., 2
        std::vector<std::string> out;
    };
    // For k from n down to 2, draw U and swap element k − 1 with element U mod k. Three entries
    // with draws 4 and 6: k = 3 gives 1, so c and b swap into a, c, b; k = 2 gives 0, so the first
    // two swap into c, a, b.
    const Case cases[] = {
        {{}, {}, {}},
        {{"a"}, {}, {"a"}},
        {{"a", "b"}, {0}, {"b", "a"}},  // even U swaps
        {{"a", "b"}, {2}, {"b", "a"}},
        {{"a", "b"}, {1}, {"a", "b"}},  // odd U keeps them
        {{"a", "b", "c", "d"}, {1, 0, 1}, {"c", "d", "a", "b"}},
        {{"a", "b", "c", "d"}, {3, 2, 1}, {"a", "b", "c", "d"}},
        {{"a", "b", "c"}, {4, 6}, {"c", "a", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<Sound> sounds;
        for (const auto& id : c.in) sounds.push_back(sound(id, 1.0));
        shuffle_sounds(sounds, scripted(c.draws));
        EXPECT_EQ(ids(sounds), c.out);
    }
}

TEST(Shuffle, ReachesEveryOrderWithRealUuids) {
    std::set<std::vector<std::string>> orders;
    // 600 shuffles of three entries should reach all six orders, each expected about 100 times.
    for (int i = 0; i < 600; ++i) {
        std::vector<Sound> sounds{sound("a", 1), sound("b", 1), sound("c", 1)};
        shuffle_sounds(sounds, random_uuid_v4);
        orders.insert(ids(sounds));
    }
    EXPECT_EQ(orders.size(), 6u);
}

TEST(PrepareTracks, OpensEachSoundOnceAndSkipsMissingFilesEveryTime) {
    TempDir dir;
    dir.write("a.wav", constant_mono16(kRate, 100, 1000));
    dir.write("b.wav", constant_mono16(kRate, 100, 2000));
    dir.write("bad.wav", "not a wav file");
    // a appears three times, gone twice and bad once; bad's file exists but is not a WAV.
    const std::vector<Sound> queue{sound("a", 0.1), sound("gone", 1), sound("a", 0.1),
                                   sound("b", 0.1), sound("bad", 1),  sound("a", 0.1),
                                   sound("gone", 1)};
    auto prepared = prepare_playlist_tracks(dir.path(), queue, false);
    ASSERT_EQ(prepared.tracks.size(), 4u);
    std::vector<std::string> order;
    for (const auto& t : prepared.tracks) order.push_back(t.sound.id);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a", "b", "a"}));
    // Entries of one sound share one opened WAV: the three a tracks hold one object, b holds its
    // own.
    EXPECT_EQ(prepared.tracks[0].wav, prepared.tracks[1].wav);
    EXPECT_EQ(prepared.tracks[0].wav, prepared.tracks[3].wav);
    EXPECT_NE(prepared.tracks[0].wav, prepared.tracks[2].wav);
    EXPECT_EQ(prepared.tracks[0].wav.use_count(), 3);
    // Each failing entry is reported by name in queue order, repeats included.
    EXPECT_EQ(prepared.skipped,
              (std::vector<std::string>{"Sound gone", "Sound bad", "Sound gone"}));

    // A file that appears between two entries of a failed sound is found by
    // the later one: a failure is not remembered.
    int calls = 0;
    // The first draw writes gone.wav; with two entries the shuffle draws once, before any file is
    // opened, so gone is then found.
    auto draw = [&] {
        if (++calls == 1) dir.write("gone.wav", constant_mono16(kRate, 10, 1));
        return uuid_of(0, 1);  // odd: a two-entry list keeps its order
    };
    prepared = prepare_playlist_tracks(dir.path(), {sound("gone", 1), sound("b", 1)}, true, draw);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(prepared.tracks.size(), 2u);
    EXPECT_EQ(prepared.tracks[0].sound.id, "gone");
}

TEST(PrepareTracks, ShuffleHappensBeforeOpening) {
    TempDir dir;
    dir.write("a.wav", constant_mono16(kRate, 10, 1));
    const std::vector<Sound> queue{sound("a", 1), sound("missing", 1)};
    // Draw 0 is even, so the two entries swap and missing comes first; the result still keeps a
    // and names missing as skipped.
    auto prepared = prepare_playlist_tracks(dir.path(), queue, true, [] { return uuid_of(0, 0); });
    EXPECT_EQ(prepared.skipped, std::vector<std::string>{"Sound missing"});
    ASSERT_EQ(prepared.tracks.size(), 1u);
}

}  // namespace
}  // namespace plumora

namespace plumora {
namespace {

using namespace plumora::testing;

// The queue rendered a block at a time gives what it gives frame by frame:
// through crossfades, track changes, the repeat, the end of the queue and
// the transport loop, whatever the block length.
TEST(PlaylistBlocks, MatchFrameByFrame) {
    TempDir dir;
    auto make = [&](double crossfade, bool repeat) {
        std::vector<PlaylistTrack> tracks;
        // Lengths in seconds; the 0.05 s track caps the window at 0.025 s on both of its sides,
        // even under the 0.5 s setting.
        const double lengths[] = {0.3, 0.05, 0.2};
        for (int k = 0; k < 3; ++k) {
            Sound s = sound("t" + std::to_string(k), lengths[k]);
            // Fade-ins of 0, 10 and 20 ms and a 20 ms fade-out on each, so fades overlap the
            // crossfades.
            s.fade_in = 0.01 * k;
            s.fade_out = 0.02;
            std::vector<int> samples;
            // Samples follow an arithmetic pattern so that neighbouring frames differ and a frame
            // rendered at the wrong place would show.
            for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(lengths[k] * 44100); ++i)
                samples.push_back(static_cast<int>((i * 7919 + k * 104729) % 65536) - 32768);
            auto wav =
                open_wav(dir.write(s.id + ".wav", wav_bytes(1, 2, 44100, 16, pcm16(samples))));
            EXPECT_TRUE(wav.has_value());
            tracks.push_back(PlaylistTrack{s, *wav});
        }
        return playlist_player_new(std::move(tracks), crossfade, repeat);
    };
    // Files at 44.1 kHz played at 48 kHz, so positions fall between file frames.
    constexpr double fs = 1.0 / 48000.0;
    for (double crossfade : {0.0, 0.04, 0.5}) {
        for (bool repeat : {false, true}) {
            for (bool loop : {false, true}) {
                for (std::size_t block : {1u, 13u, 256u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "crossfade " << crossfade << " repeat " << repeat << " loop "
                                 << loop << " blocks of " << block);
                    PlaylistPlayer by_frame = make(crossfade, repeat);
                    PlaylistPlayer by_block = make(crossfade, repeat);
                    // 48000 frames is one second, longer than the 0.55 s queue, so the end of the
                    // queue, or the repeat, is reached within the run.
                    const std::size_t total = 48000;
                    std::vector<StereoFrame> expected(total);
                    for (auto& f : expected) f = playlist_next_frame(by_frame, fs, loop);
                    std::vector<StereoFrame> got(total);
                    // The last block is cut to what remains: 48000 = 13 × 3692 + 4 gives a final
                    // block of 4 frames.
                    for (std::size_t at = 0; at < total; at += block)
                        playlist_next_frames(by_block, fs, loop, got.data() + at,
                                             std::min(block, total - at));
                    // Frames are compared exactly, with no tolerance.
                    for (std::size_t i = 0; i < total; ++i)
                        ASSERT_EQ(got[i], expected[i]) << "frame " << i;
                    EXPECT_EQ(by_block.index, by_frame.index);
                    EXPECT_EQ(by_block.current.has_value(), by_frame.current.has_value());
                    EXPECT_EQ(by_block.outgoing.has_value(), by_frame.outgoing.has_value());
                    // The positions can only be compared while a voice is left.
                    if (by_block.current) {
                        EXPECT_EQ(by_block.current->position, by_frame.current->position);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace plumora
