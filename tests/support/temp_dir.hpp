#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/file_bytes.hpp"

namespace plumora::testing {

// A new folder "<prefix>-XXXXXX" under the system's temporary folder, removed
// with everything in it when the object goes (also after a test made the
// folder itself read-only). Throws when the folder cannot be made, which a
// test reports as its failure.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "plumora") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

    // Writes `bytes` to the file `name` in the folder; gives its path.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        auto p = path_ / name;
        write_bytes(p, bytes);
        return p;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace plumora::testing
