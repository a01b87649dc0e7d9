#pragma once

// The play queue: a list of sounds played one after the other with a
// crossfade between neighbours, optional repeat and shuffle. Tracks are
// prepared off the audio thread; the player then lives in the mixer and is
// driven once per output frame.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/records.hpp"
#include "playlist/random_uuid.hpp"
#include "voice/frame.hpp"
#include "voice/voice.hpp"
#include "voice/wav.hpp"

namespace plumora {

struct PlaylistTrack {
    // The sound as it was when the queue started; later edits do not reach it.
    Sound sound;
    WavFileRef wav;
};

struct PlaylistPlayer {
    // The current track's voice; none once the player has finished.
    std::optional<Voice> current;
    // The previous track's voice while it fades out.
    std::optional<Voice> outgoing;
    std::vector<PlaylistTrack> tracks;  // in play order
    std::size_t index = 0;              // the current track in `tracks`
    double crossfade = 0.0;             // seconds
    bool repeat = false;
};

struct PreparedPlaylist {
    std::vector<PlaylistTrack> tracks;
    // Names of the sounds whose file did not open, one per failed entry.
    std::vector<std::string> skipped;
};

// Shuffles (Fisher-Yates from the end, each draw a fresh random UUID read as a
// 128-bit number) when asked, then opens each distinct sound's file once in
// `sounds_dir`. Blocking file work: never on an audio thread.
PreparedPlaylist prepare_playlist_tracks(const std::filesystem::path& sounds_dir,
                                         const std::vector<Sound>& sounds, bool shuffle);

// A player on the first track (finished at once when there are no tracks).
PlaylistPlayer playlist_player_new(std::vector<PlaylistTrack> tracks, double crossfade,
                                   bool repeat);

// The voice of a track: as a board play would build it, but never looping.
Voice playlist_track_voice(const PlaylistTrack& track, double crossfade_in);

// One output frame of the queue; advances to the next track when the current
// one enters the crossfade window. Under the transport loop the current track
// wraps at its trim end and the queue does not advance.
StereoFrame playlist_next_frame(PlaylistPlayer& player, double frame_seconds, bool transport_loop);
// The next `frames` frames of the queue, each added to the matching entry of
// `sums`: what as many playlist_next_frame calls give, rendered a track at a
// time between track changes.
void playlist_next_frames(PlaylistPlayer& player, double frame_seconds, bool transport_loop,
                          StereoFrame* sums, std::size_t frames);

void playlist_skip(PlaylistPlayer& player, bool backward);

// Acts only when the current track is the sound `id`: ends any crossfade and
// moves to `seconds` from the trim start.
void playlist_seek(PlaylistPlayer& player, const std::string& id, double seconds);

bool playlist_contains_any(const PlaylistPlayer& player, const SoundIdSet& ids);

}  // namespace plumora
