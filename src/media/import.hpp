#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "library/records.hpp"
#include "media/decoder.hpp"

namespace plumora {

// The pad colours that imported sounds get in turn: entry (number of sounds
// before the new one) modulo 8.
inline constexpr std::array<std::string_view, 8> SOUND_COLORS = {
    "#e85cf1", "#04bba9", "#fc7b58", "#f6ac28", "#18bb7c", "#17b7f7", "#845dff", "#fa6095"};

// The files the importer takes, by extension (as import_extension gives it):
// a WAV file is copied, the others transcoded.
inline constexpr std::array<std::string_view, 7> IMPORT_EXTENSIONS = {"wav",  "mp3", "m4a", "aac",
                                                                      "flac", "wma", "mp4"};

// The refusal of any other file; it names each of IMPORT_EXTENSIONS.
inline constexpr std::string_view UNSUPPORTED_AUDIO_MESSAGE =
    "Choose WAV, MP3, M4A, AAC, FLAC, WMA or MP4 audio.";

// A change the importer makes on the library copy of a commit; it never fails.
using LibraryEdit = std::function<void(Library& copy)>;

// What the importer needs of the application, kept narrow so that it runs
// (and is tested) without the core or a media library.
struct ImportContext {
    std::filesystem::path data_dir;
    // The library's selected category, read under the library lock.
    std::function<std::optional<std::string>()> selected_category;
    // The commit sequence with one change: none on success, else its message.
    // `saved` runs once library.json holds the change, before anyone can
    // read the new library.
    std::function<Status(const LibraryEdit& edit, const std::function<void()>& saved)> commit;
    OpenDecoder open_decoder;
};

// The new sound made for one imported file. The category is kept only while
// it still exists in the library it is added to; the colour follows the
// number of sounds already there.
Sound imported_sound(const Library& library, std::string id, std::string name, double duration,
                     const std::optional<std::string>& category);

// Imports each file in turn (copy a WAV, transcode the others into sounds/),
// committing one new sound per file. None when every file was imported, else
// one line per failed file, "path: message", in the order of the paths. Runs
// on the caller's thread for the whole batch.
Status import_audio_files(const ImportContext& context,
                          const std::vector<std::filesystem::path>& paths);

// The decoder of an importer that has none: every transcode fails with "No
// audio decoder is available.".
OpenDecoder no_audio_decoder();

}  // namespace plumora
