/*
 * Implements the commands that edit the library. Each command builds a change that checks its
 * arguments against the copy it is given and then edits that copy. commit_library writes and
 * installs the copy, or returns the change's failure with nothing altered. Checks that need no
 * library data run first and reply without committing. move_entry reorders sounds and categories,
 * sound_values_valid guards saved sound edits, and a bulk delete also drops the sounds from the
 * mixer and their files from the data directory.
 */
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "core/commands.hpp"
#include "core/text.hpp"
#include "library/records.hpp"
#include "shortcut/hotkey_map.hpp"

namespace plumora {

namespace {

// Where `id` lands when a list entry is moved next to `target`: directly
// before it, or after it when `after`; i and t are positions in the unchanged
// list, the result a position in the list without the moved entry.
std::size_t move_position(std::size_t i, std::size_t t, bool after) {
    // Example with A B C D: moving A (i 0) before D (t 3) gives 3 + 0 - 1 = 2, so the list becomes
    // B C A D. Moving D (i 3) after A (t 0) gives 0 + 1 - 0 = 1, so it becomes A D B C.
    return t + (after ? 1 : 0) - (i < t ? 1 : 0);
}

template <class T>
void move_entry(std::vector<T>& list, std::size_t i, std::size_t t, bool after) {
    // The entry is taken out and erased first, because move_position counts positions in the
    // shortened list.
    T entry = std::move(list[i]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(move_position(i, t, after)),
                std::move(entry));
}

bool sound_values_valid(const Sound& s, double stored_duration) {
    if (trim_white_space(s.name).empty()) return false;
    if (!is_color_text(s.color)) return false;
    // Rejected first so that NaN or an infinity cannot slip through the range checks below.
    if (!std::isfinite(s.start) || !std::isfinite(s.end) || !std::isfinite(s.fade_in) ||
        !std::isfinite(s.fade_out) || !std::isfinite(s.gain))
        return false;
    // The trim must be non-empty and fit the stored audio: with a duration of 12.5, start 0 and
    // end 12.5 pass, while start 3 and end 3 fail.
    if (!(s.start >= 0 && s.start < s.end && s.end <= stored_duration)) return false;
    if (!in_range(s.fade_in, 0, 30) || !in_range(s.fade_out, 0, 30)) return false;
    return in_range(s.gain, 0, 1);
}

}  // namespace

CommandReply save_sound_command(App& app, const Sound& sound) {
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        // A sound with no category is allowed, but a named category must still be in the list.
        if (sound.category && std::find(copy.categories.begin(), copy.categories.end(),
                                        *sound.category) == copy.categories.end())
            return Failure{"This category no longer exists."};
        auto stored = std::find_if(copy.sounds.begin(), copy.sounds.end(),
                                   [&](const Sound& s) { return s.id == sound.id; });
        if (stored == copy.sounds.end()) return Failure{"Sound not found."};
        // Checked against the stored duration, never one sent by the client.
        if (!sound_values_valid(sound, stored->duration))
            return Failure{"Check the name, color, trim, fades and gain."};
        // The sent sound replaces every stored field except duration, which is kept.
        const double duration = stored->duration;
        *stored = sound;
        stored->duration = duration;
        return Status();
    }));
}

CommandReply move_sound_command(App& app, const std::string& id, const std::string& target,
                                bool after) {
    // Moving a sound onto itself replies at once without a commit.
    if (id == target) return CommandReply::null();
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        auto& sounds = copy.sounds;
        auto by_id = [&](const std::string& wanted) {
            return std::find_if(sounds.begin(), sounds.end(),
                                [&](const Sound& s) { return s.id == wanted; });
        };
        auto from = by_id(id);
        if (from == sounds.end()) return Failure{"Sound no longer exists."};
        auto to = by_id(target);
        if (to == sounds.end()) return Failure{"Target no longer exists."};
        move_entry(sounds, static_cast<std::size_t>(from - sounds.begin()),
                   static_cast<std::size_t>(to - sounds.begin()), after);
        return Status();
    }));
}

CommandReply bulk_sounds_command(App& app, const std::vector<std::string>& ids,
                                 const std::string& action,
                                 const std::optional<std::string>& value) {
    // The set drops duplicate ids; ids that name no sound in the library are ignored by every
    // action.
    const std::set<std::string> id_set(ids.begin(), ids.end());
    auto marked = [&](const Sound& s) { return id_set.count(s.id) != 0; };

    Status failure = commit_library(app, [&](Library& copy) -> Status {
        if (action == "color") {
            if (!value || !is_color_text(*value)) return Failure{"Choose a valid color."};
            for (auto& s : copy.sounds)
                if (marked(s)) s.color = *value;
        } else if (action == "category") {
            if (value && std::find(copy.categories.begin(), copy.categories.end(), *value) ==
                             copy.categories.end())
                return Failure{"Category no longer exists."};
            for (auto& s : copy.sounds)
                if (marked(s)) s.category = value;
        } else if (action == "delete") {
            // The deleted ids also leave the saved playlist, so it never names a missing sound.
            std::erase_if(copy.sounds, marked);
            std::erase_if(copy.playlist.tracks,
                          [&](const std::string& t) { return id_set.count(t) != 0; });
        } else {
            return Failure{"Unknown bulk action."};
        }
        return Status();
    });
    // A bad value or a failed write leaves the library as it was and skips the cleanup below.
    if (failure.failed()) return CommandReply::message(failure.error());

    // The mixer and the files are cleaned only after the commit, once the library no longer lists
    // the sounds.
    if (action == "delete") {
        AppState& state = app.state;
        {
            // A queue whose start is still being prepared may hold a deleted sound.
            std::lock_guard lock(state.playlist_generation_mutex);
            ++state.playlist_generation;
        }
        state.engine_commands->remove_sounds(id_set);  // best effort: the mixer may be gone
        for (const auto& id : id_set) {
            // Only an id of UUID form can name a file we made; anything else
            // (a path, "..") must never reach the file system.
            if (!is_uuid_text(id)) continue;
            const auto path = sound_file_path(state.data_dir, id);
            // A failed unlink is ignored, since the sound has already left the library.
            if (!path.empty()) ::unlink(path.c_str());
        }
    }
    return CommandReply::null();
}

CommandReply remove_sound_command(App& app, const std::string& id) {
    // One removal goes through the bulk delete, so it gets the same playlist, mixer and file
    // cleanup.
    return bulk_sounds_command(app, {id}, "delete", std::nullopt);
}

// --- categories ---

CommandReply edit_category_command(App& app, const std::optional<std::string>& previous,
                                   const std::optional<std::string>& name,
                                   const std::optional<std::string>& color) {
    // The arguments choose the case: no previous with a name adds a category, both rename it, and
    // previous without a name deletes it. Neither one only clears the selection.
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        std::optional<std::string> trimmed;
        auto& categories = copy.categories;
        if (name) {
            trimmed = std::string(trim_white_space(*name));
            if (trimmed->empty()) return Failure{"Choose a new, non-empty category name."};
            // Renaming a category to its own name is allowed; any other name already in the list
            // is rejected with the same message as an empty one.
            if (!(previous && *trimmed == *previous) &&
                std::find(categories.begin(), categories.end(), *trimmed) != categories.end())
                return Failure{"Choose a new, non-empty category name."};
        }
        // The old color is always dropped and only a name with a color sets one again, so a rename
        // sent without a color leaves the category with none.
        if (previous) copy.category_colors.erase(*previous);
        if (trimmed && color) {
            if (!is_color_text(*color)) return Failure{"Choose a valid category color."};
            copy.category_colors[*trimmed] = *color;
        }
        if (!previous) {
            if (trimmed) categories.push_back(*trimmed);
        } else {
            auto it = std::find(categories.begin(), categories.end(), *previous);
            if (it == categories.end()) return Failure{"Category not found."};
            if (trimmed)
                *it = *trimmed;
            else
                categories.erase(it);
            // Sounds follow the rename, or become uncategorized when their category is deleted.
            for (auto& s : copy.sounds)
                if (s.category == *previous) s.category = trimmed;
        }
        // The edited category becomes the selection, so after a delete nothing is selected.
        copy.category = trimmed;
        return Status();
    }));
}

CommandReply move_category_command(App& app, const std::string& name, const std::string& target,
                                   bool after) {
    // Moving a category onto itself replies at once without a commit.
    if (name == target) return CommandReply::null();
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        auto& list = copy.categories;
        auto from = std::find(list.begin(), list.end(), name);
        if (from == list.end()) return Failure{"Category no longer exists."};
        auto to = std::find(list.begin(), list.end(), target);
        if (to == list.end()) return Failure{"Target category no longer exists."};
        move_entry(list, static_cast<std::size_t>(from - list.begin()),
                   static_cast<std::size_t>(to - list.begin()), after);
        return Status();
    }));
}

CommandReply select_category_command(App& app, const std::optional<std::string>& name) {
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        // Passing no name clears the selection.
        if (name && std::find(copy.categories.begin(), copy.categories.end(), *name) ==
                        copy.categories.end())
            return Failure{"Category not found."};
        copy.category = name;
        return Status();
    }));
}

// --- settings ---

CommandReply app_hotkey_command(App& app, const std::string& action, const Binding& binding) {
    // An unknown action is rejected before any commit.
    if (!find_app_action(action)) return CommandReply::message("Unknown hotkey action.");
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        // An empty key removes the binding instead of storing one.
        if (binding.key.empty())
            copy.app_hotkeys.erase(action);
        else
            copy.app_hotkeys[action] = binding;
        return Status();
    }));
}

CommandReply appearance_command(App& app, std::optional<bool> dark,
                                const std::optional<std::string>& language) {
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        if (dark) copy.dark = *dark;
        if (language) {
            // dark is set in the same change, so an unsupported language turns down both edits.
            if (*language != "en" && *language != "vi") return Failure{"Unsupported language."};
            copy.language = *language;
        }
        return Status();
    }));
}

CommandReply set_shortcut_command(App& app, const Settings& settings) {
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        if (!in_range(settings.opacity, 0.55, 1))
            return Failure{"Overlay opacity must be 55% to 100%."};
        copy.settings = settings;
        return Status();
    }));
}

CommandReply save_playlist_command(App& app, const PlaylistSettings& playlist) {
    // Checked before committing because these limits need no library data.
    if (!in_range(playlist.crossfade, 0, 10) || playlist.tracks.size() > 100)
        return CommandReply::message(
            "Use at most 100 tracks and a crossfade between 0 and 10 seconds.");
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        // Each track must still name a sound in the copy; the list is not checked for repeated
        // ids.
        for (const auto& track : playlist.tracks)
            if (std::none_of(copy.sounds.begin(), copy.sounds.end(),
                             [&](const Sound& s) { return s.id == track; }))
                return Failure{"A track is no longer in the library."};
        copy.playlist = playlist;
        return Status();
    }));
}

CommandReply board_crossfade_command(App& app, double seconds) {
    if (!in_range(seconds, 0, 10))
        return CommandReply::message("Use a crossfade between 0 and 10 seconds.");
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        copy.board_crossfade = seconds;
        return Status();
    }));
}

CommandReply set_transport_fade_command(App& app, const FadeSettings& settings) {
    if (!in_range(settings.play, 0, 10) || !in_range(settings.pause, 0, 10))
        return CommandReply::message("Fade duration must be between 0 and 10 seconds.");
    // commit_library passes the new fades to the engine only when they differ from the live ones.
    return CommandReply::from(commit_library(app, [&](Library& copy) -> Status {
        copy.transport_fade = settings;
        return Status();
    }));
}

}  // namespace plumora
