/*
 * Turns the play, playlist, transport, seek, library and waveform commands into commands for
 * state.engine_commands, reading the library only under library_mutex. Slow file work (loading a
 * voice, preparing tracks, computing peaks) runs on the runtime's blocking pool with no lock held,
 * so the library may change meanwhile and is checked again afterwards. Two generation counters
 * order requests that race: a play or playlist start takes a ticket before its file work and sends
 * only if no newer request or stop has bumped the counter since. It holds that counter's mutex
 * across the send, so a stop issued later queues behind it.
 */
#include <algorithm>
#include <cmath>

#include "base/json_text.hpp"
#include "base/result.hpp"
#include "core/commands.hpp"
#include "core/text.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"

namespace plumora {

namespace {

// Linear search by id; every caller holds library_mutex while it reads library.sounds.
bool has_sound(const Library& library, const std::string& id) {
    return std::any_of(library.sounds.begin(), library.sounds.end(),
                       [&](const Sound& s) { return s.id == id; });
}

}  // namespace

Status play_sound(App& app, const std::string& id, std::optional<bool> layer) {
    AppState& state = app.state;
    std::optional<Sound> sound;
    {
        std::lock_guard lock(state.library_mutex);
        // The sound is cloned under the lock, so load_voice later works on a copy without holding
        // library_mutex.
        sound = find_sound_cloned(state.current_library.sounds, id);
    }
    if (!sound) return Failure{"Sound not found."};
    const auto path = sound_file_path(state.data_dir, id);
    // An empty path is answered like an unknown id.
    if (path.empty()) return Failure{"Sound not found."};

    // An absent or false layer means an exclusive play; only exclusive plays take a ticket, so a
    // layered play is never superseded.
    const bool exclusive = !layer.value_or(false);
    std::uint64_t ticket = 0;
    if (exclusive) {
        std::lock_guard lock(state.play_generation_mutex);
        // Two exclusive plays A and B take tickets 5 and 6; if A's load ends after B took 6, the
        // check below sees 6 != 5 and A returns without sending.
        ticket = ++state.play_generation;
    }

    auto loaded = app.runtime.run_blocking(
        [&state, &path, &sound] { return state.engine_commands->load_voice(path, *sound); });
    // Two levels of failure: the outer one is the runtime's (the job threw), the inner one is
    // load_voice's own error.
    if (!loaded.ok()) return Failure{loaded.error()};
    if (!loaded.value().ok()) return Failure{loaded.value().error()};
    std::unique_ptr<LoadedVoice> voice = std::move(loaded.value().value());

    // Held across the send, so that a "stop-all" issued meanwhile lands after
    // this play in the engine's queue.
    std::lock_guard generation(state.play_generation_mutex);
    // A superseded play answers success, so the caller reports nothing.
    if (exclusive && ticket != state.play_generation) return Status();  // superseded
    {
        std::lock_guard lock(state.library_mutex);
        // Checked again because the sound may have been removed while its file loaded.
        if (!has_sound(state.current_library, id)) return Failure{"Sound no longer exists."};
    }
    double crossfade = 0.0;
    if (exclusive) {
        {
            std::lock_guard lock(state.playlist_generation_mutex);
            // An exclusive play also cancels a playlist start still preparing its tracks; this
            // takes the play mutex before the playlist mutex, the same order as transport_command.
            ++state.playlist_generation;
        }
        std::lock_guard lock(state.library_mutex);
        // Only exclusive plays crossfade; a layered play sends 0.
        crossfade = state.current_library.board_crossfade;
    }
    return send_engine_command(state.engine_commands->play(std::move(voice), exclusive, crossfade));
}

CommandReply play_command(App& app, const std::string& id, std::optional<bool> layer) {
    return CommandReply::from(play_sound(app, id, layer));
}

CommandReply start_playlist_command(App& app) {
    AppState& state = app.state;
    PlaylistSettings playlist;
    std::vector<Sound> sounds;
    {
        std::lock_guard lock(state.library_mutex);
        const Library& library = state.current_library;
        playlist = library.playlist;
        // A track whose id no longer names a sound is dropped here without a word; only files that
        // fail to open are reported as skipped.
        for (const auto& track : playlist.tracks)
            if (auto sound = find_sound_cloned(library.sounds, track))
                sounds.push_back(std::move(*sound));
    }
    std::uint64_t ticket;
    {
        std::lock_guard lock(state.playlist_generation_mutex);
        // A later playlist start, an exclusive play, stop-all or playlist-stop bumps this counter
        // and so supersedes this start.
        ticket = ++state.playlist_generation;
    }

    const auto sounds_dir = state.data_dir / "sounds";
    auto prepared = app.runtime.run_blocking([&] {
        return state.engine_commands->prepare_playlist_tracks(sounds_dir, sounds, playlist.shuffle);
    });
    if (!prepared.ok()) return CommandReply::message(prepared.error());
    TrackPreparation preparation = std::move(prepared).value();

    std::lock_guard generation(state.playlist_generation_mutex);
    // A superseded start answers null, like a success.
    if (ticket != state.playlist_generation) return CommandReply::null();  // superseded
    // Zero tracks, from an empty playlist or from no file opening, start nothing.
    if (!preparation.tracks || preparation.tracks->size() == 0)
        return CommandReply::message("There are no playable WAV tracks in this playlist.");
    if (Status message = send_engine_command(state.engine_commands->start_playlist(
            std::move(preparation.tracks), playlist.crossfade, playlist.repeat));
        message.failed())
        return CommandReply::message(message.error());
    // The skipped names are announced only after the playlist has started; a failed emit is
    // ignored.
    if (!preparation.skipped.empty())
        (void)app.shell.emit_all("playlist-skipped", json_string_array(preparation.skipped));
    return CommandReply::null();
}

CommandReply transport_command(AppState& state, const std::string& action,
                               const std::optional<std::string>& id, std::optional<float> gain,
                               std::optional<bool> enabled) {
    // Both mutexes, in the same order as play_sound, so every action waits for a play or playlist
    // send under way, and the counter bumps below cancel requests still doing file work.
    std::lock_guard play(state.play_generation_mutex);
    std::lock_guard queue(state.playlist_generation_mutex);
    AudioEngineLink& engine = *state.engine_commands;
    Status result;
    if (action == "pause") {
        result = send_engine_command(engine.toggle_pause());
    } else if (action == "resume") {
        result = send_engine_command(engine.resume());
    } else if (action == "stop") {
        if (!id) return CommandReply::message("Select a sound.");
        result = send_engine_command(engine.stop(*id));
    } else if (action == "stop-all") {
        // A play holding ticket 5 is still loading; stop-all makes the counter 6, so that play's
        // check fails and it never starts after the stop.
        ++state.playlist_generation;
        ++state.play_generation;
        result = send_engine_command(engine.stop_all());
    } else if (action == "loop") {
        result = send_engine_command(engine.set_loop(enabled.value_or(false)));
    } else if (action == "gain") {
        // in_range also refuses NaN and the infinities.
        if (!gain || !in_range(*gain, 0, 1)) return CommandReply::message("Invalid gain.");
        result = send_engine_command(engine.set_volume(*gain));
    } else if (action == "playlist-stop") {
        // Only the playlist counter: exclusive plays still loading go ahead.
        ++state.playlist_generation;
        result = send_engine_command(engine.stop_playlist());
    } else if (action == "playlist-next") {
        result = send_engine_command(engine.skip_track(false));
    } else if (action == "playlist-previous") {
        result = send_engine_command(engine.skip_track(true));
    } else {
        return CommandReply::message("Unknown transport action.");
    }
    return CommandReply::from(std::move(result));
}

CommandReply seek_command(AppState& state, const std::string& id, double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        return CommandReply::message("Invalid playback position.");
    // -0 passes the `seconds < 0` test because it compares equal to 0; the assignment sends +0.
    if (seconds == 0) seconds = 0.0;  // -0 is the start
    return CommandReply::from(send_engine_command(state.engine_commands->seek(id, seconds)));
}

CommandReply library_command(AppState& state) {
    Library copy;
    {
        std::lock_guard lock(state.library_mutex);
        // Copied under the lock so that the JSON is written without holding it.
        copy = state.current_library;
    }
    return CommandReply::json(library_json_text(copy));
}

CommandReply waveform_command(App& app, const std::string& id) {
    AppState& state = app.state;
    {
        std::lock_guard lock(state.library_mutex);
        if (!has_sound(state.current_library, id)) return CommandReply::message("Sound not found.");
    }
    const auto path = sound_file_path(state.data_dir, id);
    if (path.empty()) return CommandReply::message("Sound not found.");
    auto peaks =
        app.runtime.run_blocking([&] { return state.engine_commands->compute_waveform(path); });
    if (!peaks.ok()) return CommandReply::message(peaks.error());
    // As in play_sound: first the runtime's failure, then compute_waveform's own.
    if (!peaks.value().ok()) return CommandReply::message(peaks.value().error());
    return CommandReply::json(json_float_array(peaks.value().value()));
}

}  // namespace plumora
