#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumora {

// Plain value records of the user's library. Members are declared in their
// persistent order: it is also the element order of the array form and the
// order in which the JSON writer emits them.

struct Sound {
    std::string id;
    std::string name;
    std::optional<std::string> category;
    std::string color;
    double duration = 0.0;
    double start = 0.0;
    double end = 0.0;
    double fade_in = 0.0;
    double fade_out = 0.0;
    float gain = 1.0f;
    bool looping = false;
    std::string hotkey;
    bool hotkey_enabled = false;

    bool operator==(const Sound&) const = default;
};

struct Settings {
    bool enabled = true;
    std::string key = "Backquote";
    std::string monitor;
    bool bottom = false;
    double opacity = 0.9;

    bool operator==(const Settings&) const = default;
};

struct PlaylistSettings {
    std::vector<std::string> tracks;
    double crossfade = 1.0;
    bool repeat = false;
    bool shuffle = false;

    bool operator==(const PlaylistSettings&) const = default;
};

struct FadeSettings {
    double play = 0.25;
    double pause = 0.25;

    bool operator==(const FadeSettings&) const = default;
};

struct Config {
    std::string voice;
    std::string obs;
    std::string mic;
    std::string monitor;

    bool operator==(const Config&) const = default;
};

struct Binding {
    std::string key;
    bool enabled = false;

    bool operator==(const Binding&) const = default;
};

struct Library {
    std::vector<Sound> sounds;
    std::vector<std::string> categories;
    std::map<std::string, std::string> category_colors;
    std::map<std::string, Binding> app_hotkeys;
    bool dark = false;
    std::string language = "en";
    std::optional<std::string> category;
    Settings settings;
    PlaylistSettings playlist;
    double board_crossfade = 1.0;
    FadeSettings transport_fade;
    Config routing;

    bool operator==(const Library&) const = default;
};

std::optional<Sound> find_sound_cloned(const std::vector<Sound>& sounds, std::string_view id);
// A sound's file is always directly inside "sounds": an id that is not one
// plain path component (empty, ".", "..", a "/" or a NUL in it) names no
// file, and gives an empty name and an empty path.
std::string sound_file_name(std::string_view id);
std::filesystem::path sound_file_path(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace plumora
