#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace plumora {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Status UniqueFd::close() {
    if (fd_ < 0) return Status();
    // The descriptor is gone whatever close says, EINTR included.
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0 && errno != EINTR) return Failure{os_error_message(errno)};
    return Status();
}

std::string not_regular_file_error() { return "Not a regular file."; }

namespace {

bool is_special(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

// open_regular_file, with the errno of a failed open beside the message.
Result<RegularFile> open_for_reading(const std::filesystem::path& path, int& open_error) {
    // Non-blocking, since opening a FIFO for reading waits for a writer; for
    // a regular file the flag changes nothing.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    open_error = fd ? 0 : errno;
    if (!fd) return Failure{os_error_message(open_error)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Failure{os_error_message(errno)};
    // A directory opens read-only: refuse it with the system's text.
    if (S_ISDIR(st.st_mode)) return Failure{os_error_message(EISDIR)};
    if (is_special(st)) return Failure{not_regular_file_error()};
    return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
    int open_error = 0;
    return open_for_reading(path, open_error);
}

Result<std::optional<RegularFile>> open_regular_file_if_present(const std::filesystem::path& path) {
    using R = Result<std::optional<RegularFile>>;
    int open_error = 0;
    Result<RegularFile> file = open_for_reading(path, open_error);
    if (file) return std::optional<RegularFile>(std::move(file).value());
    if (open_error == ENOENT) return std::optional<RegularFile>();
    return R::failure(file.error());
}

bool is_special_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && is_special(st);
}

void sync_directory(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

Result<StagedFile, int> StagedFile::create(std::filesystem::path path, unsigned mode) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) return Result<StagedFile, int>::failure(errno);
    return StagedFile(std::move(path), std::move(fd));
}

StagedFile::~StagedFile() {
    // Removed before its descriptor closes, which releases any lock on it.
    if (!path_.empty()) ::unlink(path_.c_str());
}

Status StagedFile::sync() {
    if (::fsync(fd_.get()) != 0) return Failure{os_error_message(errno)};
    return Status();
}

Status StagedFile::place(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return Failure{os_error_message(errno)};
    path_.clear();
    sync_directory(target.parent_path());
    return Status();
}

}  // namespace plumora
