/*
 * Splits a path's file name at its last dot, and derives from that the lower-cased extension the
 * importer matches on.
 */
#include "media/text.hpp"

#include "base/text.hpp"

namespace plumora {

FileNameParts split_file_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    // "notes" has no dot and ".wav" has its only dot first, so both keep the whole name as stem;
    // "name." still gets an extension, an empty one.
    if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string import_extension(const std::filesystem::path& path) {
    std::optional<std::string> extension = split_file_name(path).extension;
    if (!extension || !is_valid_utf8(*extension)) return {};
    for (char& c : *extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return *extension;
}

}  // namespace plumora
