#pragma once

// An import is written into "sounds" under a name of its own and renamed to
// the sound's file only once it is complete, so that a crash part way leaves
// nothing but a file the program knows as its leftover and removes at the
// next start. A running import holds a lock on its file, so a second copy of
// the program starting meanwhile leaves it alone.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace plumora {

// ".import-" followed by the sound id and ".part".
std::string partial_import_name(std::string_view id);

// The partial file of one import, created new and locked while it lives;
// removed when it is dropped unless it was renamed into place.
class PartialImport {
  public:
    // Creates sounds/<partial_import_name(id)>; the system's text on failure.
    static Result<PartialImport> create(const std::filesystem::path& sounds_dir,
                                        std::string_view id);
    PartialImport(PartialImport&& other) noexcept;
    PartialImport& operator=(PartialImport&&) = delete;
    PartialImport(const PartialImport&) = delete;
    ~PartialImport();

    const std::filesystem::path& path() const { return path_; }
    // Flushes the written file to disk and renames it to `target`.
    Status commit_to(const std::filesystem::path& target);

  private:
    PartialImport(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// Removes the partial imports that crashed runs left in sounds_dir (regular
// files of that name only, and only when no running import holds them).
void remove_partial_imports(const std::filesystem::path& sounds_dir);

}  // namespace plumora
