// On the audio thread the play queue allocates only when it starts a track
// (the new voice's copy of the sound id); every other frame allocates nothing.

#include <gtest/gtest.h>

#include <string>

#include "library/records.hpp"
#include "playlist/playlist.hpp"
#include "support/alloc_counter.hpp"
#include "support/wav_fixture.hpp"

namespace plumora {
namespace {

using namespace plumora::testing;

TEST(PlaylistRealtime, OnlyTrackStartsAllocate) {
    TempDir dir;
    // Ids as long as real ones, so that copying one really allocates.
    const std::string ids[] = {"0b6f7c1e-2d4a-4f8e-9a3b-5c6d7e8f9a01",
                               "1c7a8d2f-3e5b-4a9f-8b4c-6d7e8f9a0b12",
                               "2d8b9e3a-4f6c-4b0a-9c5d-7e8f9a0b1c23"};
    std::vector<Sound> sounds;
    for (const auto& id : ids) {
        dir.write(id + ".wav", constant_mono16(8000, 4000, 9000));
        Sound s;
        s.id = id;
        s.name = id;
        s.end = 0.5;
        s.gain = 1.0f;
        s.fade_in = 0.05;
        s.fade_out = 0.1;
        sounds.push_back(s);
    }
    auto prepared = prepare_playlist_tracks(dir.path(), sounds, true);
    ASSERT_EQ(prepared.tracks.size(), 3u);
    auto player = playlist_player_new(std::move(prepared.tracks), 0.2, true);

    std::size_t starts = 0, allocations = 0;
    bool crossfading = false;
    {
        CountAllocations count;
        std::size_t index = player.index;
        for (int i = 0; i < 48000 * 3; ++i) {
            playlist_next_frame(player, 1.0 / 48000, false);
            if (player.index != index) ++starts;
            index = player.index;
            crossfading = crossfading || player.outgoing.has_value();
            if (i == 48000) {
                playlist_skip(player, false);
                ++starts;
                index = player.index;
            }
            if (i == 60000) playlist_seek(player, player.current->id, 0.1);
        }
        allocations = count.count();
    }
    EXPECT_TRUE(crossfading);
    EXPECT_GE(starts, 8u);
    EXPECT_LE(allocations, starts);
}

}  // namespace
}  // namespace plumora
