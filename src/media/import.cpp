#include "media/import.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "base/files.hpp"
#include "base/text.hpp"
#include "media/partial_import.hpp"
#include "media/sound_id.hpp"
#include "media/text.hpp"
#include "media/wav_output.hpp"
#include "voice/wav.hpp"

namespace plumora {

namespace {

bool is_import_extension(std::string_view extension) {
    return std::ranges::find(IMPORT_EXTENSIONS, extension) != IMPORT_EXTENSIONS.end();
}

// A WAV file is validated as the player will read it, then copied unchanged:
// the very bytes that were checked, written by our own writes, so that a
// failure gives the system's real cause (a full disk is not an I/O error).
Status copy_wav(const std::filesystem::path& source, const std::filesystem::path& destination,
                double& duration) {
    Result<WavFileRef> wav = open_wav(source);
    if (!wav) return Failure{wav.error()};
    const WavFile& file = **wav;
    BufferedFile out;
    if (Status s = out.create(destination); s.failed()) return s;
    if (Status s = out.write(std::as_bytes(std::span(file.view, file.length))); s.failed())
        return s;
    if (Status s = out.flush(); s.failed()) return s;
    if (Status s = out.close(); s.failed()) return s;
    // Cut short by another program while copied: the copy holds zeros.
    if (file.cut_short.load()) return Failure{invalid_wav_error()};
    duration = static_cast<double>(file.frames) / file.sample_rate;
    return Status();
}

Status import_one(const ImportContext& context, const std::filesystem::path& source,
                  const std::optional<std::string>& category) {
    const std::string extension = import_extension(source);
    const bool is_wav = extension == "wav";
    if (!is_import_extension(extension)) {
        return Failure{std::string(UNSUPPORTED_AUDIO_MESSAGE)};
    }
    // The decoder is never handed a FIFO, a device or a socket: opening one
    // could wait for ever. (The WAV reader refuses them itself.)
    if (!is_wav && is_special_file(source)) return Failure{not_regular_file_error()};
    Result<std::string> id = new_sound_id();
    if (!id) return Failure{id.error()};
    const std::filesystem::path destination = sound_file_path(context.data_dir, *id);

    Result<PartialImport> partial = PartialImport::create(destination.parent_path(), *id);
    if (!partial) return Failure{partial.error()};
    double duration = 0;
    Status failure =
        is_wav ? copy_wav(source, partial->path(), duration)
               : transcode_to_wav(context.open_decoder, source, partial->path(), duration);
    if (failure.ok()) failure = partial->sync();
    if (failure.ok()) {
        std::string name = utf8_lossy(split_file_name(source).stem);
        // The file takes the sound's name only once library.json names the
        // sound; a failed commit leaves the partial file to be dropped.
        failure = context.commit(
            [&](Library& copy) {
                copy.sounds.push_back(imported_sound(copy, *id, name, duration, category));
            },
            [&] { partial->place(destination); });
    }
    return failure;
}

}  // namespace

Sound imported_sound(const Library& library, std::string id, std::string name, double duration,
                     const std::optional<std::string>& category) {
    Sound sound;
    sound.id = std::move(id);
    sound.name = std::move(name);
    if (category) {
        for (const std::string& existing : library.categories) {
            if (existing == *category) {
                sound.category = category;
                break;
            }
        }
    }
    sound.color = std::string(SOUND_COLORS[library.sounds.size() % SOUND_COLORS.size()]);
    sound.duration = duration;
    sound.start = 0;
    sound.end = duration;
    sound.fade_in = 0;
    sound.fade_out = 0;
    sound.gain = 1;
    sound.looping = false;
    sound.hotkey_enabled = false;
    return sound;
}

Status import_audio_files(const ImportContext& context,
                          const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return Status();
    const std::optional<std::string> category = context.selected_category();
    std::string failures;
    for (const std::filesystem::path& path : paths) {
        Status failure = import_one(context, path, category);
        if (failure.ok()) continue;
        if (!failures.empty()) failures += '\n';
        failures += utf8_lossy(path.string());
        failures += ": ";
        failures += failure.error();
    }
    if (failures.empty()) return Status();
    return Failure{failures};
}

OpenDecoder no_audio_decoder() {
    return [](const std::filesystem::path&) -> OpenDecoderResult {
        return OpenDecoderResult::failure(DecodeError{"No audio decoder is available."});
    };
}

}  // namespace plumora
