#pragma once

// The command bodies of the core. Each checks its arguments before it changes
// anything and answers one JSON value or one message text. The inline ones run
// on the event-loop thread; the task ones (play, waveform, set_routing,
// start_playlist) are meant for a worker of the async runtime and block it
// while their slow steps run on the blocking pool.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/app_state.hpp"
#include "library/records.hpp"

namespace plumora {

// A command's answer: the JSON text of its value, or its message.
class CommandReply {
  public:
    static CommandReply null() { return CommandReply(true, "null"); }
    static CommandReply json(std::string text) { return CommandReply(true, std::move(text)); }
    static CommandReply message(std::string text) { return CommandReply(false, std::move(text)); }
    // Null on success, else the message.
    static CommandReply from(Status error) {
        return error.failed() ? message(error.error()) : null();
    }

    bool ok() const { return ok_; }
    // The value's JSON text (ok) or the message (not ok).
    const std::string& text() const { return text_; }
    bool operator==(const CommandReply&) const = default;

  private:
    CommandReply(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
    bool ok_;
    std::string text_;
};

inline constexpr std::string_view AUDIO_UNAVAILABLE_MESSAGE =
    "Audio output is unavailable. Restart the app after connecting an output device.";

// The result of one engine send: none when it was queued, the user's message
// when the engine's channel is closed.
Status send_engine_command(bool sent);

// --- the commit sequence ---

// The caller's change: runs on the deep copy under the commit lock; a message
// aborts the commit before anything is written or sent.
using LibraryChange = std::function<Status(Library& copy)>;

Status commit_library(App& app, const LibraryChange& change);
// The same, with `saved` run once library.json holds the copy and before the
// copy becomes the live library (an import puts its sound file in place
// there, so that no reader ever sees a sound without its file).
Status commit_library(App& app, const LibraryChange& change, const std::function<void()>& saved);
Status save_routing_config(App& app, const Config& config);
// Runs on the blocking pool (see set_routing_command).
Status apply_routing_change(App& app, const Config& config);

// --- sounds ---
CommandReply save_sound_command(App& app, const Sound& sound);
CommandReply move_sound_command(App& app, const std::string& id, const std::string& target,
                                bool after);
CommandReply bulk_sounds_command(App& app, const std::vector<std::string>& ids,
                                 const std::string& action,
                                 const std::optional<std::string>& value);
CommandReply remove_sound_command(App& app, const std::string& id);

// --- categories ---
CommandReply edit_category_command(App& app, const std::optional<std::string>& previous,
                                   const std::optional<std::string>& name,
                                   const std::optional<std::string>& color);
CommandReply move_category_command(App& app, const std::string& name, const std::string& target,
                                   bool after);
CommandReply select_category_command(App& app, const std::optional<std::string>& name);

// --- settings ---
CommandReply app_hotkey_command(App& app, const std::string& action, const Binding& binding);
CommandReply appearance_command(App& app, std::optional<bool> dark,
                                const std::optional<std::string>& language);
CommandReply set_shortcut_command(App& app, const Settings& settings);
CommandReply save_playlist_command(App& app, const PlaylistSettings& playlist);
CommandReply board_crossfade_command(App& app, double seconds);
CommandReply set_transport_fade_command(App& app, const FadeSettings& settings);

// --- play, queue and transport ---

// The play path, shared with the hotkey play task (which passes no layer).
Status play_sound(App& app, const std::string& id, std::optional<bool> layer);

CommandReply play_command(App& app, const std::string& id, std::optional<bool> layer);  // task
CommandReply start_playlist_command(App& app);                                          // task
CommandReply waveform_command(App& app, const std::string& id);                         // task
CommandReply set_routing_command(App& app, const Config& config);                       // task
CommandReply transport_command(AppState& state, const std::string& action,
                               const std::optional<std::string>& id, std::optional<float> gain,
                               std::optional<bool> enabled);
CommandReply seek_command(AppState& state, const std::string& id, double seconds);
CommandReply library_command(AppState& state);

}  // namespace plumora
