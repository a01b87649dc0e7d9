#pragma once

// What the play queue keeps to itself and its tests: the shuffle with its
// UUID source given, and the track change.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "playlist/playlist.hpp"

namespace plumora {

// prepare_playlist_tracks with the UUID source given, so that the shuffle can be replayed.
PreparedPlaylist prepare_playlist_tracks(const std::filesystem::path& sounds_dir,
                                         const std::vector<Sound>& sounds, bool shuffle,
                                         const std::function<UuidBytes()>& draw_uuid);
void shuffle_sounds(std::vector<Sound>& sounds, const std::function<UuidBytes()>& draw_uuid);

// Makes track k current with a crossfade of x seconds (0: the old voices stop
// at once).
void playlist_start_track(PlaylistPlayer& player, std::size_t k, double x);

}  // namespace plumora
