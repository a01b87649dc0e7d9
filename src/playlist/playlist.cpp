/*
 * Builds and plays the play queue. prepare_playlist_tracks copies the sound list, shuffles the
 * copy on request with draws from a UUID source, and opens each sound's file, so that repeated
 * entries share one file reference; playlist_player_new then makes the first track `current`. Each
 * output frame, playlist_next_frame checks whether the current track's time left has reached the
 * crossfade window, and if so moves it to `outgoing` and starts the next track.
 * playlist_next_frames gives the same frames, but it renders whole blocks while no change can fall
 * within them. Skip and seek change the same `current`, `outgoing` and `index` state.
 */
#include "playlist/playlist.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "base/result.hpp"
#include "playlist/playlist_internal.hpp"

namespace plumora {

// For k from n down to 2, slot k-1 swaps with a drawn slot in [0, k). With three sounds that is
// two draws, reduced mod 3 and then mod 2. An empty list or a one-sound list draws nothing.
void shuffle_sounds(std::vector<Sound>& sounds, const std::function<UuidBytes()>& draw_uuid) {
    for (std::size_t k = sounds.size(); k >= 2; --k) {
        const std::uint64_t r = uuid_mod(draw_uuid(), k);
        std::swap(sounds[k - 1], sounds[r]);
    }
}

PreparedPlaylist prepare_playlist_tracks(const std::filesystem::path& sounds_dir,
                                         const std::vector<Sound>& sounds, bool shuffle) {
    // The UUID source here is random_uuid_v4.
    return prepare_playlist_tracks(sounds_dir, sounds, shuffle, random_uuid_v4);
}

PreparedPlaylist prepare_playlist_tracks(const std::filesystem::path& sounds_dir,
                                         const std::vector<Sound>& sounds, bool shuffle,
                                         const std::function<UuidBytes()>& draw_uuid) {
    // Works on a copy, so the caller's list keeps its order; the tracks later take their sounds
    // from this copy by move.
    std::vector<Sound> order = sounds;
    if (shuffle) shuffle_sounds(order, draw_uuid);

    PreparedPlaylist prepared;
    // Keyed by sound id, so a sound queued twice opens its file once and both tracks share the
    // same WavFileRef.
    std::map<std::string, WavFileRef> opened;
    for (Sound& sound : order) {
        WavFileRef wav;
        if (auto found = opened.find(sound.id); found != opened.end()) {
            wav = found->second;
        } else {
            const auto file_name = sound_file_name(sound.id);
            // A sound id with no file name fails the same way as a file that does not open.
            auto result = !file_name.empty() ? open_wav(sounds_dir / file_name)
                                             : Result<WavFileRef>(Failure{"Sound not found."});
            if (!result) {
                // Not remembered: a later entry of the same sound tries again.
                prepared.skipped.push_back(sound.name);
                continue;
            }
            wav = std::move(result).value();
            opened.emplace(sound.id, wav);
        }
        prepared.tracks.push_back(PlaylistTrack{std::move(sound), std::move(wav)});
    }
    return prepared;
}

Voice playlist_track_voice(const PlaylistTrack& track, double crossfade_in) {
    Voice voice = make_voice(track.sound, track.wav);
    voice.looping = false;
    voice.board = false;
    voice.crossfade_in = crossfade_in;
    return voice;
}

PlaylistPlayer playlist_player_new(std::vector<PlaylistTrack> tracks, double crossfade,
                                   bool repeat) {
    PlaylistPlayer player;
    player.tracks = std::move(tracks);
    player.crossfade = crossfade;
    player.repeat = repeat;
    // The first track starts with no fade-in. With no tracks, `current` stays empty, so the player
    // has finished.
    if (!player.tracks.empty()) player.current = playlist_track_voice(player.tracks[0], 0.0);
    return player;
}

void playlist_start_track(PlaylistPlayer& player, std::size_t k, double x) {
    // An index past the end leaves the player untouched.
    if (k >= player.tracks.size()) return;
    Voice next = playlist_track_voice(player.tracks[k], x);
    // A voice still fading from an earlier change is cut at once, so at most one voice is ever
    // fading out.
    player.outgoing.reset();
    // The old voice fades out over the same x seconds that the new one fades in, but only when x >
    // 0 and it still has time left. Otherwise it is dropped when `current` is replaced.
    if (player.current && x > 0.0 && remaining_seconds(*player.current) > 0.0) {
        player.current->crossfade_out = x;
        player.outgoing = std::move(player.current);
    }
    player.current = std::move(next);
    player.index = k;
}

namespace {

// What the current track's time left leads to: the next track starts once
// it is at most `threshold` (the crossfade window), or, with nothing to
// follow, the player finishes once it is 0 or less.
struct Transition {
    bool advance = true;
    std::size_t next = 0;
    double threshold = 0.0;
};

// Requires a current voice. The crossfade is capped at half of each neighbour's length. For
// example, crossfade 3, current span 4 s at its rate, following span 10: min(3, 2, 5) = 2.
Transition upcoming_transition(const PlaylistPlayer& player) {
    const Voice& current = *player.current;
    Transition t;
    t.next = player.index + 1;
    if (t.next >= player.tracks.size()) {
        if (!player.repeat) {
            t.advance = false;
            return t;
        }
        // With repeat on, the last track is followed by the first.
        t.next = 0;
    }
    const Sound& following = player.tracks[t.next].sound;
    t.threshold = std::min({player.crossfade, 0.5 * (current.end - current.start) / current.rate(),
                            0.5 * (following.end - following.start)});
    return t;
}

// Called before a frame is rendered. With a next track, the change starts with a crossfade equal
// to the time left (never below 0), so the fade ends when the old track would. Remaining 1.5 under
// a threshold of 2 gives a 1.5 s fade.
void check_transition(PlaylistPlayer& player) {
    const double remaining = remaining_seconds(*player.current);
    const Transition t = upcoming_transition(player);
    if (!t.advance) {
        if (remaining <= 0.0) player.current.reset();
        return;
    }
    if (remaining <= t.threshold) playlist_start_track(player, t.next, std::max(remaining, 0.0));
}

// How many of the next `frames` frames certainly pass without a track
// change: all of them, or none when the change may come within them.
std::size_t quiet_frames(const PlaylistPlayer& player, double frame_seconds, bool transport_loop,
                         std::size_t frames) {
    // Under the transport loop, playlist_next_frame never checks for a change, and with no current
    // voice there is nothing to change.
    if (transport_loop || !player.current) return frames;
    const Transition t = upcoming_transition(player);
    // The block is quiet only if even its lowest time left stays above the threshold. The
    // threshold is clamped at 0, which matches the finish case, where the voice ends at 0 or less.
    return least_remaining_seconds(*player.current, frame_seconds, frames) >
                   std::max(t.threshold, 0.0)
               ? frames
               : 0;
}

}  // namespace

StereoFrame playlist_next_frame(PlaylistPlayer& player, double frame_seconds, bool transport_loop) {
    // The check comes first, so a track that starts here already sounds in this frame.
    if (!transport_loop && player.current) check_transition(player);

    StereoFrame out;
    if (player.current) {
        if (auto frame = render_voice_frame(*player.current, frame_seconds, transport_loop))
            out = *frame;
    }
    if (player.outgoing) {
        if (auto frame = render_voice_frame(*player.outgoing, frame_seconds, false)) {
            out.left += frame->left;
            out.right += frame->right;
        } else {
            // A fading voice that renders nothing has ended and is released.
            player.outgoing.reset();
        }
    }
    return out;
}

void playlist_next_frames(PlaylistPlayer& player, double frame_seconds, bool transport_loop,
                          StereoFrame* sums, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
        // When a change may come within the block (quiet is 0), this steps one frame through
        // playlist_next_frame, which makes the change. Otherwise it renders a block of quiet
        // frames for each voice.
        const std::size_t quiet =
            quiet_frames(player, frame_seconds, transport_loop, frames - done);
        if (quiet == 0) {
            const StereoFrame frame = playlist_next_frame(player, frame_seconds, transport_loop);
            sums[done].left += frame.left;
            sums[done].right += frame.right;
            ++done;
            continue;
        }
        // An ended track gives nothing and stays, as frame by frame.
        if (player.current)
            render_voice_block(*player.current, frame_seconds, transport_loop, sums + done, quiet);
        // A fading voice that fills fewer frames than asked ended within the block.
        if (player.outgoing && render_voice_block(*player.outgoing, frame_seconds, false,
                                                  sums + done, quiet) < quiet) {
            player.outgoing.reset();
        }
        done += quiet;
    }
}

// Backward from the first track restarts that track. Forward past the last track without repeat
// finishes the player. Skips use no crossfade, so the old voices stop at once.
void playlist_skip(PlaylistPlayer& player, bool backward) {
    if (player.tracks.empty()) return;
    std::size_t k;
    if (backward) {
        k = player.index > 0 ? player.index - 1 : 0;
    } else {
        k = player.index + 1;
        if (k >= player.tracks.size()) {
            if (!player.repeat) {
                player.current.reset();
                player.outgoing.reset();
                return;
            }
            k = 0;
        }
    }
    playlist_start_track(player, k, 0.0);
}

void playlist_seek(PlaylistPlayer& player, const std::string& id, double seconds) {
    if (!player.current || player.current->id != id) return;
    player.outgoing.reset();
    Voice& voice = *player.current;
    voice.crossfade_in = 0.0;
    // The seconds are scaled by rate() into a position, then clamped into the trim. With start
    // 1000, rate 48000 and 2 s, that gives 97000; if end is 50000, the position becomes 49999.
    voice.position = std::clamp(voice.start + seconds * voice.rate(), voice.start, voice.end - 1.0);
}

bool playlist_contains_any(const PlaylistPlayer& player, const SoundIdSet& ids) {
    // Looks at every queued track, not only the current one.
    return std::any_of(player.tracks.begin(), player.tracks.end(),
                       [&](const PlaylistTrack& t) { return ids.count(t.sound.id) != 0; });
}

}  // namespace plumora
