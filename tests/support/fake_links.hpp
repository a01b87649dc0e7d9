/*
 * Test doubles for the engine, routing and hotkey links that answer from in-memory rules and log
 * each request. RecordingEngine turns each command into a text line such as Play <id> exclusive
 * crossfade=0.5 and refuses commands once closed. FakeRouting accepts a configuration only when
 * every named device is in its set. FakeHotkeys rejects any key text that contains Bogus. Each
 * class guards its log with its own mutex, because the core calls it from pool threads, and the
 * readers a test uses return copies.
 */
#pragma once

// Recording stand-ins for the engine, routing and hotkey threads, for tests
// of the command bodies. They answer at once (or when a test lets them) and
// keep a log of everything they were asked.

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

#include "base/os_error.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "core/ports.hpp"
#include "library/records.hpp"

namespace plumora {

// Carries only the sound id, so play can name the voice it was given.
class FakeVoice : public LoadedVoice {
  public:
    explicit FakeVoice(std::string id) : id(std::move(id)) {}
    std::string id;
};

// The ids of the sounds whose files were found; size counts them.
class FakeTracks : public PreparedTracks {
  public:
    std::vector<std::string> ids;
    std::size_t size() const override { return ids.size(); }
};

class RecordingEngine : public AudioEngineLink {
  public:
    // Called on the blocking pool before a voice is built; a test may block
    // in it to hold a play in its loading step.
    std::function<void(const Sound&)> on_load;

    // The existence check comes before the hook, so a file deleted while a test holds the hook
    // still loads, and a missing file gives a failure carrying the ENOENT message. The hook is
    // copied under the lock and called outside it, so a test that blocks in it does not stop other
    // commands from being recorded.
    Result<std::unique_ptr<LoadedVoice>> load_voice(const std::filesystem::path& path,
                                                    const Sound& sound) override {
        // Like the real loader, the file is opened before anything can wait.
        const bool exists = std::filesystem::exists(path);
        if (auto hook = hook_copy()) hook(sound);
        if (!exists) return Result<std::unique_ptr<LoadedVoice>>::failure(os_error_message(ENOENT));
        return Result<std::unique_ptr<LoadedVoice>>(std::make_unique<FakeVoice>(sound.id));
    }
    // Keeps each sound whose <id>.wav exists under sounds_dir and lists the rest by name in
    // skipped; the flag is ignored. With Alpha present and Beta missing, tracks holds Alpha's id
    // and skipped holds Beta.
    TrackPreparation prepare_playlist_tracks(const std::filesystem::path& sounds_dir,
                                             const std::vector<Sound>& sounds, bool) override {
        auto tracks = std::make_unique<FakeTracks>();
        TrackPreparation out;
        for (const auto& s : sounds) {
            if (std::filesystem::exists(sounds_dir / (s.id + ".wav")))
                tracks->ids.push_back(s.id);
            else
                out.skipped.push_back(s.name);
        }
        out.tracks = std::move(tracks);
        return out;
    }
    // Any existing file gets the same three-point waveform.
    Result<std::vector<float>> compute_waveform(const std::filesystem::path& path) override {
        if (!std::filesystem::exists(path))
            return Result<std::vector<float>>::failure(os_error_message(ENOENT));
        return std::vector<float>{0.5f, 0.25f, 1.0f};
    }

    // A voice of another type prints as ?; crossfade is written only for exclusive plays.
    bool play(std::unique_ptr<LoadedVoice> voice, bool exclusive, double crossfade) override {
        auto* v = dynamic_cast<FakeVoice*>(voice.get());
        std::ostringstream s;
        s << "Play " << (v ? v->id : "?") << (exclusive ? " exclusive" : " layered");
        if (exclusive) s << " crossfade=" << crossfade;
        return record(s.str());
    }
    bool seek(const std::string& id, double seconds) override {
        std::ostringstream s;
        // signbit is set for every negative value, -0.0 included, so a test can tell a negative
        // seek from a seek to zero.
        s << "Seek " << id << " " << seconds << (std::signbit(seconds) ? " negative" : "");
        return record(s.str());
    }
    bool start_playlist(std::unique_ptr<PreparedTracks> tracks, double crossfade,
                        bool repeat) override {
        std::ostringstream s;
        s << "StartPlaylist";
        if (auto* t = dynamic_cast<FakeTracks*>(tracks.get()))
            for (const auto& id : t->ids) s << " " << id;
        s << " crossfade=" << crossfade << (repeat ? " repeat" : "");
        return record(s.str());
    }
    bool stop_playlist() override { return record("StopPlaylist"); }
    bool skip_track(bool backward) override {
        return record(backward ? "SkipTrack backward" : "SkipTrack");
    }
    bool stop(const std::string& id) override { return record("Stop " + id); }
    // The set is ordered, so the ids appear sorted whatever order the core passed them in.
    bool remove_sounds(const std::set<std::string>& ids) override {
        std::string s = "RemoveSounds";
        for (const auto& id : ids) s += " " + id;
        return record(s);
    }
    bool stop_all() override { return record("StopAll"); }
    bool toggle_pause() override { return record("TogglePause"); }
    bool set_volume(float volume) override {
        std::ostringstream s;
        s << "SetVolume " << volume;
        return record(s.str());
    }
    bool set_loop(bool enabled) override { return record(enabled ? "SetLoop on" : "SetLoop off"); }
    bool resume() override { return record("Resume"); }
    bool set_transport_fade(double play, double pause) override {
        std::ostringstream s;
        s << "SetTransportFade " << play << " " << pause;
        return record(s.str());
    }

    // After close, every command returns false and is not logged.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

  private:
    std::function<void(const Sound&)> hook_copy() {
        std::lock_guard lock(mutex_);
        return on_load;
    }
    // Every command passes through here: once closed it returns false without logging, otherwise
    // the command is appended in call order.
    bool record(std::string command) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        sent_.push_back(std::move(command));
        return true;
    }
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::string> sent_;
};

// Routing that knows a fixed set of device names.
class FakeRouting : public RoutingLink {
  public:
    std::set<std::string> devices{"Speakers", "CABLE Input", "Headphones", "Mic"};

    // Every request is logged first, failing ones included. After go_away every request fails.
    // Otherwise each non-empty name among voice, obs, mic and monitor must be in devices, and the
    // first unknown one fails the request and leaves in_force_ as it was; voice Speakers with mic
    // Nope fails with Device unavailable: Nope.
    Status request_routing(const Config& config) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(config);
        if (gone_) return Failure{"sending on a closed channel"};
        for (const auto* name : {&config.voice, &config.obs, &config.mic, &config.monitor})
            if (!name->empty() && !devices.count(*name))
                return Failure{"Device unavailable: " + *name};
        in_force_ = config;
        return Status();
    }
    void go_away() {
        std::lock_guard lock(mutex_);
        gone_ = true;
    }
    std::vector<Config> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    Config in_force() const {
        std::lock_guard lock(mutex_);
        return in_force_;
    }
    // Lets a test seed the configuration in force without logging a request.
    void set_in_force(Config c) {
        std::lock_guard lock(mutex_);
        in_force_ = std::move(c);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

  private:
    mutable std::mutex mutex_;
    bool gone_ = false;
    std::vector<Config> requests_;
    Config in_force_;
};

// Hotkeys whose texts are valid unless they contain "Bogus".
class FakeHotkeys : public HotkeyLink {
  public:
    struct Call {
        bool validate;
        std::vector<std::string> keys;  // overlay key, sound hotkeys, app bindings
    };

    // Collects every key text, keeps the first Bogus failure and logs the call. With validate set,
    // a failure returns before anything is put in force. Without it the keys are put in force
    // anyway and the failure is still returned, so the caller sees the error while the bindings
    // change.
    Status apply_hotkeys(const Library& library, bool validate) override {
        const auto keys = keys_of(library);
        Status first;
        for (const auto& k : keys)
            if (k.find("Bogus") != std::string::npos && first.ok())
                first = Failure{"Unknown key. Use the capture button to record it."};
        std::lock_guard lock(mutex_);
        calls_.push_back({validate, keys});
        if (first.failed() && validate) return first;
        in_force_ = keys;
        return first;
    }
    // Changed when the enabled flag, the overlay key, the app bindings or the list of non-blank
    // sound hotkeys differs. Sound keys compare as an ordered list of id, text and enabled flag,
    // so reordering sounds that have hotkeys counts as a change, while a hotkey made only of white
    // space does not.
    bool hotkeys_changed(const Library& a, const Library& b) override {
        return a.settings.enabled != b.settings.enabled || a.settings.key != b.settings.key ||
               a.app_hotkeys != b.app_hotkeys || sound_keys(a) != sound_keys(b);
    }
    std::atomic<bool>& capture() override { return capture_; }
    std::atomic<bool>& editing() override { return editing_; }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> in_force() const {
        std::lock_guard lock(mutex_);
        return in_force_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // The overlay key comes first even when empty, then each non-empty sound hotkey as written
    // (not trimmed), then each app binding as action=key.
    static std::vector<std::string> keys_of(const Library& l) {
        std::vector<std::string> keys{l.settings.key};
        for (const auto& s : l.sounds)
            if (!s.hotkey.empty()) keys.push_back(s.hotkey);
        for (const auto& [action, b] : l.app_hotkeys) keys.push_back(action + "=" + b.key);
        return keys;
    }

  private:
    // Hotkeys that are empty after trimming are left out, so they compare the same as having no
    // hotkey.
    static std::vector<std::tuple<std::string, std::string, bool>> sound_keys(const Library& l) {
        std::vector<std::tuple<std::string, std::string, bool>> out;
        for (const auto& s : l.sounds)
            if (!trim_white_space(s.hotkey).empty())
                out.emplace_back(s.id, s.hotkey, s.hotkey_enabled);
        return out;
    }
    mutable std::mutex mutex_;
    std::atomic<bool> capture_{false}, editing_{false};
    std::vector<Call> calls_;
    std::vector<std::string> in_force_;
};

}  // namespace plumora
