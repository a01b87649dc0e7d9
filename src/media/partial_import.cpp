#include "media/partial_import.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

namespace plumora {

namespace {

constexpr std::string_view PREFIX = ".import-";
constexpr std::string_view SUFFIX = ".part";

// Only names this importer makes: the prefix, a lower-case hyphenated UUID
// and the suffix.
bool is_partial_import_name(std::string_view name) {
    if (name.size() != PREFIX.size() + 36 + SUFFIX.size()) return false;
    if (name.substr(0, PREFIX.size()) != PREFIX ||
        name.substr(name.size() - SUFFIX.size()) != SUFFIX)
        return false;
    return is_hyphenated_uuid(name.substr(PREFIX.size(), 36), HexCase::lower);
}

}  // namespace

std::string partial_import_name(std::string_view id) {
    std::string name(PREFIX);
    name += id;
    name += SUFFIX;
    return name;
}

Result<PartialImport> PartialImport::create(const std::filesystem::path& sounds_dir,
                                            std::string_view id) {
    std::filesystem::path path = sounds_dir / partial_import_name(id);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // The folder is at fault, not the file being imported: name it.
    if (fd < 0)
        return Failure{os_error_message(errno) + " at path " + quoted_path(sounds_dir.string())};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return Failure{os_error_message(err)};
    }
    return PartialImport(std::move(path), fd);
}

PartialImport::PartialImport(PartialImport&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      renamed_(std::exchange(other.renamed_, true)) {}

PartialImport::~PartialImport() {
    if (fd_ < 0) return;
    if (!renamed_) ::unlink(path_.c_str());
    ::close(fd_);  // releases the lock
}

Status PartialImport::sync() {
    if (::fsync(fd_) != 0) return Failure{os_error_message(errno)};
    return Status();
}

void PartialImport::place(const std::filesystem::path& target) {
    renamed_ = true;
    if (::rename(path_.c_str(), target.c_str()) != 0) return;
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

void settle_partial_imports(const std::filesystem::path& sounds_dir,
                            const std::function<bool(std::string_view id)>& named) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(sounds_dir, ec);
    if (ec) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!is_partial_import_name(name)) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::string id = name.substr(PREFIX.size(), 36);
            const std::filesystem::path sound = sounds_dir / (id + ".wav");
            struct stat existing {};
            const bool missing = ::lstat(sound.c_str(), &existing) != 0 && errno == ENOENT;
            if (!(missing && named(id) && ::rename(entry.path().c_str(), sound.c_str()) == 0))
                ::unlink(entry.path().c_str());
        }
        ::close(fd);
    }
}

}  // namespace plumora
