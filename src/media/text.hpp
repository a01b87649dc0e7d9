#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plumora {

// The file's name split at its last dot. A name whose only dot is its first
// character (".wav") has no extension; "." and ".." are no file name at all.
struct FileNameParts {
    std::string stem;                      // raw bytes; empty without a file name
    std::optional<std::string> extension;  // raw bytes, without the dot
};
FileNameParts split_file_name(const std::filesystem::path& path);

// The extension the importer goes by: ASCII A-Z lowered, other characters
// kept; empty when there is none or it is not valid UTF-8.
std::string import_extension(const std::filesystem::path& path);

}  // namespace plumora
