#pragma once

// Files as the program reads and replaces them: a descriptor that closes
// itself, a file opened for reading without ever waiting on it, and a new
// file staged beside the one it will become, put in place by one rename that
// reaches the disk. Every failure is the operating system's text (os_error.hpp)
// unless said otherwise.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace plumora {

// One open file descriptor, closed when it goes; -1 holds none.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes the one held, if any, and holds `fd`.
    void reset(int fd = -1) noexcept;
    // Closes it now, with the failure close reports (a write the system had
    // deferred); none when nothing is held.
    Status close();

  private:
    int fd_ = -1;
};

// "Not a regular file."
std::string not_regular_file_error();

// A file opened read-only, and its size when opened.
struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens `path` read-only, following symlinks, and never waits on it: a FIFO,
// a device or a socket is refused with "Not a regular file." before a byte is
// read, a directory with the system's text for it.
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// The same, with nothing for a path that names nothing.
Result<std::optional<RegularFile>> open_regular_file_if_present(const std::filesystem::path& path);

// Whether `path` names (through symlinks) what open_regular_file refuses with
// "Not a regular file.", for a reader that opens the path itself; false for a
// path that names nothing.
bool is_special_file(const std::filesystem::path& path);

// Flushes a directory, so that an entry just made in it (by a rename) reaches
// the disk. Best effort: a failure here cannot undo the rename.
void sync_directory(const std::filesystem::path& dir);

// A new file written where it cannot be mistaken for the one it will become,
// then put in its place in one step: removed when it goes unless placed or
// kept.
class StagedFile {
  public:
    // Creates `path` new, readable and writable, never opening a file that
    // exists; the failure is the errno (EEXIST for a name that is taken).
    static Result<StagedFile, int> create(std::filesystem::path path, unsigned mode);
    StagedFile(StagedFile&& other) noexcept
        : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    int fd() const noexcept { return fd_.get(); }
    const std::filesystem::path& path() const noexcept { return path_; }
    // Flushes the written data to the disk.
    Status sync();
    // Renames it to `target`, replacing what is there, and flushes the
    // directory; from then on it is the target's. A failed rename leaves it
    // staged.
    Status place(const std::filesystem::path& target);
    // Leaves the file where it is when this goes.
    void keep() noexcept { path_.clear(); }

  private:
    StagedFile(std::filesystem::path path, UniqueFd fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}
    std::filesystem::path path_;  // empty once placed or kept
    UniqueFd fd_;
};

}  // namespace plumora
