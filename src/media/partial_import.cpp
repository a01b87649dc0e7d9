#include "media/partial_import.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/files.hpp"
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
    Result<StagedFile, int> staged = StagedFile::create(path, 0644);
    // The folder is at fault, not the file being imported: name it.
    if (!staged)
        return Failure{os_error_message(staged.error()) + " at path " +
                       quoted_path(sounds_dir.string())};
    // Held until the file goes, which removes it first unless it was placed.
    if (::flock(staged->fd(), LOCK_EX | LOCK_NB) != 0) return Failure{os_error_message(errno)};
    return PartialImport(std::move(path), std::move(staged).value());
}

void PartialImport::place(const std::filesystem::path& target) {
    // Once library.json names the sound, a failed rename keeps the file for
    // the next start to put in place.
    if (staged_.place(target).failed()) staged_.keep();
}

void settle_partial_imports(const std::filesystem::path& sounds_dir,
                            const std::function<bool(std::string_view id)>& named) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(sounds_dir, ec);
    if (ec) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!is_partial_import_name(name)) continue;
        const UniqueFd fd(
            ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            const std::string id = name.substr(PREFIX.size(), 36);
            const std::filesystem::path sound = sounds_dir / (id + ".wav");
            struct stat existing {};
            const bool missing = ::lstat(sound.c_str(), &existing) != 0 && errno == ENOENT;
            if (!(missing && named(id) && ::rename(entry.path().c_str(), sound.c_str()) == 0))
                ::unlink(entry.path().c_str());
        }
    }
}

}  // namespace plumora
