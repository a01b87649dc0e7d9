#pragma once

// An import is written into "sounds" under a name of its own and renamed to
// the sound's file only once library.json names the sound, so that a kill at
// any moment leaves nothing but a file the program knows as its own: at the
// next start it is put in place when the library names its sound (the kill
// came between the two renames) and removed otherwise. A running import holds
// a lock on its file, so that another process sweeping meanwhile leaves it
// alone.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/files.hpp"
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

    const std::filesystem::path& path() const { return path_; }
    // Flushes the written file to disk: done before the library names it.
    Status sync() { return staged_.sync(); }
    // Renames it to `target`, once library.json names the sound. A failed
    // rename keeps the file for the next start to put in place.
    void place(const std::filesystem::path& target);

  private:
    PartialImport(std::filesystem::path path, StagedFile staged)
        : path_(std::move(path)), staged_(std::move(staged)) {}
    std::filesystem::path path_;
    StagedFile staged_;  // locked while it lives
};

// Settles the partial imports that killed runs left in sounds_dir (regular
// files of that name only, and only when no running import holds them): one
// whose sound the library names and whose sound file is missing is renamed
// to it, every other one removed.
void settle_partial_imports(const std::filesystem::path& sounds_dir,
                            const std::function<bool(std::string_view id)>& named);

}  // namespace plumora
