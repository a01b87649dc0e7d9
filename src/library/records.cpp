/*
 * Provides helpers over the library records: a lookup by id, and the mapping from a sound id to
 * its wav file under the data directory.
 */
#include "library/records.hpp"

namespace plumora {

std::optional<Sound> find_sound_cloned(const std::vector<Sound>& sounds, std::string_view id) {
    for (const Sound& sound : sounds) {
        if (sound.id == id) return sound;
    }
    return std::nullopt;
}

std::string sound_file_name(std::string_view id) {
    // The length-2 view includes the NUL, which a plain literal would stop at.
    if (id.empty() || id == "." || id == ".." ||
        id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return {};
    std::string file_name(id);
    file_name += ".wav";
    return file_name;
}

std::filesystem::path sound_file_path(const std::filesystem::path& data_dir, std::string_view id) {
    std::string file_name = sound_file_name(id);
    if (file_name.empty()) return {};
    return data_dir / "sounds" / file_name;
}

}  // namespace plumora
