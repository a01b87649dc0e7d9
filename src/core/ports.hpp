#pragma once

// The three threads the core talks to, seen from the core: the audio engine
// (the mixer's command channel plus the file work that builds what it plays),
// the routing thread and the hotkey thread. Set-up wires the real ones; tests
// put recording stand-ins in their place.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/shell.hpp"
#include "library/records.hpp"

namespace plumora {

// A voice built from a sound's WAV file, ready to be handed to the mixer.
class LoadedVoice {
  public:
    virtual ~LoadedVoice() = default;
};

// Play-queue tracks with their WAV files open, in queue order.
class PreparedTracks {
  public:
    virtual ~PreparedTracks() = default;
    virtual std::size_t size() const = 0;
};

struct TrackPreparation {
    std::unique_ptr<PreparedTracks> tracks;  // never null
    std::vector<std::string> skipped;        // names of the sounds whose file did not open
};

class AudioEngineLink {
  public:
    virtual ~AudioEngineLink() = default;

    // File work; slow, so callers run it on the blocking pool.
    virtual Result<std::unique_ptr<LoadedVoice>> load_voice(const std::filesystem::path& path,
                                                            const Sound& sound) = 0;
    virtual TrackPreparation prepare_playlist_tracks(const std::filesystem::path& sounds_dir,
                                                     const std::vector<Sound>& sounds,
                                                     bool shuffle) = 0;
    virtual Result<std::vector<float>> compute_waveform(const std::filesystem::path& path) = 0;

    // One engine command each. They never wait for the mixer and answer false
    // when its channel is closed (the command is then dropped).
    virtual bool play(std::unique_ptr<LoadedVoice> voice, bool exclusive, double crossfade) = 0;
    virtual bool seek(const std::string& id, double seconds) = 0;
    virtual bool start_playlist(std::unique_ptr<PreparedTracks> tracks, double crossfade,
                                bool repeat) = 0;
    virtual bool stop_playlist() = 0;
    virtual bool skip_track(bool backward) = 0;
    virtual bool stop(const std::string& id) = 0;
    virtual bool remove_sounds(const std::set<std::string>& ids) = 0;
    virtual bool stop_all() = 0;
    virtual bool toggle_pause() = 0;
    virtual bool set_volume(float volume) = 0;
    virtual bool set_loop(bool enabled) = 0;
    virtual bool resume() = 0;
    virtual bool set_transport_fade(double play, double pause) = 0;
};

class RoutingLink {
  public:
    virtual ~RoutingLink() = default;
    // Blocks until the routing thread has applied `config`. The routing thread
    // takes no lock of the core, so this may wait under the library lock.
    virtual Status request_routing(const Config& config) = 0;
};

class HotkeyLink {
  public:
    virtual ~HotkeyLink() = default;
    // Builds the hotkey map of `library` and hands it over, waiting until it
    // is in force. With `validate`, a hotkey message sends nothing.
    virtual Status apply_hotkeys(const Library& library, bool validate) = 0;
    virtual bool hotkeys_changed(const Library& old_library, const Library& new_library) = 0;
    // Key capture is on / a text field of the main window has the focus.
    virtual std::atomic<bool>& capture() = 0;
    virtual std::atomic<bool>& editing() = 0;
};

}  // namespace plumora
