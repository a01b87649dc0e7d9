/*
 * Adapts the audio engine's command channel to the AudioEngineLink port. The slow work of loading
 * a voice, preparing playlist tracks and computing waveform peaks runs on the calling thread. Its
 * results are boxed in ChannelVoice and ChannelTracks, which the core holds without looking
 * inside, and play and start_playlist unbox them into commands. Every control method becomes one
 * EngineCommand on the sender and returns whether the send went through, not whether the engine
 * acted on it.
 */
#include "core/engine_link.hpp"

#include "base/result.hpp"
#include "library/records.hpp"
#include "playlist/playlist.hpp"
#include "voice/voice.hpp"
#include "voice/wav.hpp"

namespace plumora {

namespace {

// Carries a loaded Voice through the core until play moves it into a Play command.
class ChannelVoice : public LoadedVoice {
  public:
    explicit ChannelVoice(Voice v) : voice(std::move(v)) {}
    Voice voice;
};

// Holds prepared tracks until start_playlist builds a player from them; size reports the count
// while they are still here.
class ChannelTracks : public PreparedTracks {
  public:
    explicit ChannelTracks(std::vector<PlaylistTrack> t) : tracks(std::move(t)) {}
    std::size_t size() const override { return tracks.size(); }
    std::vector<PlaylistTrack> tracks;
};

class ChannelEngine : public AudioEngineLink {
  public:
    explicit ChannelEngine(EngineCommandSender sender) : sender_(std::move(sender)) {}

    Result<std::unique_ptr<LoadedVoice>> load_voice(const std::filesystem::path& path,
                                                    const Sound& sound) override {
        auto voice = plumora::load_voice(path, sound);
        // The error is rewrapped because the two result types differ; its text passes through
        // unchanged.
        if (!voice) return Result<std::unique_ptr<LoadedVoice>>::failure(voice.error());
        return Result<std::unique_ptr<LoadedVoice>>(
            std::make_unique<ChannelVoice>(std::move(voice).value()));
    }
    TrackPreparation prepare_playlist_tracks(const std::filesystem::path& sounds_dir,
                                             const std::vector<Sound>& sounds,
                                             bool shuffle) override {
        PreparedPlaylist prepared = plumora::prepare_playlist_tracks(sounds_dir, sounds, shuffle);
        TrackPreparation out;
        // Skipped sounds travel beside the boxed tracks so the caller can report them; only
        // playable tracks go into the box.
        out.tracks = std::make_unique<ChannelTracks>(std::move(prepared.tracks));
        out.skipped = std::move(prepared.skipped);
        return out;
    }
    Result<std::vector<float>> compute_waveform(const std::filesystem::path& path) override {
        auto peaks = compute_waveform_task(path);
        if (!peaks) return Result<std::vector<float>>::failure(peaks.error());
        return std::move(peaks).value();
    }

    bool play(std::unique_ptr<LoadedVoice> voice, bool exclusive, double crossfade) override {
        // Only boxes made by this class can be played: a LoadedVoice of any other kind gives false
        // and nothing is sent.
        auto* v = dynamic_cast<ChannelVoice*>(voice.get());
        if (!v) return false;
        // The voice is moved out of its box, and the emptied box is destroyed when this call
        // returns.
        return send(EngineCommand::Play{std::move(v->voice), exclusive, crossfade});
    }
    bool seek(const std::string& id, double seconds) override {
        return send(EngineCommand::Seek{id, seconds});
    }
    bool start_playlist(std::unique_ptr<PreparedTracks> tracks, double crossfade,
                        bool repeat) override {
        // As in play, tracks of another kind give false. The player itself is built here, on the
        // caller's thread, and sent whole.
        auto* t = dynamic_cast<ChannelTracks*>(tracks.get());
        if (!t) return false;
        return send(EngineCommand::StartPlaylist{
            playlist_player_new(std::move(t->tracks), crossfade, repeat)});
    }
    bool stop_playlist() override { return send(EngineCommand::StopPlaylist{}); }
    bool skip_track(bool backward) override { return send(EngineCommand::SkipTrack{backward}); }
    bool stop(const std::string& id) override { return send(EngineCommand::Stop{id}); }
    bool remove_sounds(const std::set<std::string>& ids) override {
        // The std::set has already dropped duplicate ids before they are copied into the engine's
        // set.
        return send(EngineCommand::RemoveSounds{SoundIdSet(ids.begin(), ids.end())});
    }
    bool stop_all() override { return send(EngineCommand::StopAll{}); }
    bool toggle_pause() override { return send(EngineCommand::TogglePause{}); }
    bool set_volume(float volume) override { return send(EngineCommand::SetVolume{volume}); }
    bool set_loop(bool enabled) override { return send(EngineCommand::SetLoop{enabled}); }
    bool resume() override { return send(EngineCommand::Resume{}); }
    bool set_transport_fade(double play, double pause) override {
        return send(EngineCommand::SetTransportFade{play, pause});
    }

  private:
    // Wraps any command kind in an EngineCommand; the returned bool is whatever the sender
    // reports.
    template <class K>
    bool send(K kind) {
        return sender_.send(EngineCommand(std::move(kind)));
    }
    EngineCommandSender sender_;
};

}  // namespace

std::shared_ptr<AudioEngineLink> make_engine_link(EngineCommandSender sender) {
    return std::make_shared<ChannelEngine>(std::move(sender));
}

}  // namespace plumora
