/*
 * Tests for the file helpers, each in its own TempDir. The UniqueFd test tracks descriptors by
 * querying them with fcntl. open_regular_file accepts regular files, following symlinks, and
 * refuses fifos, directories and missing paths with fixed texts. open_regular_file_if_present
 * turns only a missing path into an empty result. StagedFile is removed when it goes, unless it
 * was placed over a target or kept.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace plumora {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// F_GETFD gives -1 on a descriptor that is not open in this process, which tells whether UniqueFd
// has closed it.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsWhenItGoesOrTakesAnother) {
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        UniqueFd fd(first);
        UniqueFd moved(std::move(fd));
        // The moved-from UniqueFd tests false and holds nothing, so only moved can close first.
        EXPECT_FALSE(fd);
        EXPECT_EQ(moved.get(), first);
        // reset closes first, which is still held, before taking second.
        moved.reset(second);
        EXPECT_FALSE(is_open(first));
        EXPECT_TRUE(is_open(second));
    }
    // Leaving the scope closed second through moved's destructor.
    EXPECT_FALSE(is_open(second));
    UniqueFd none;
    // Closing a UniqueFd that holds nothing still succeeds.
    EXPECT_TRUE(none.close().ok());
}

// What a reader may open without waiting on it, and the text of each refusal.
TEST(OpenRegularFile, TakesRegularFilesOnlyAndNeverWaits) {
    TempDir dir;
    write_bytes(dir.path() / "file", "twelve bytes");
    // Opening a fifo for reading normally blocks until a writer appears, so it has to be refused
    // rather than opened.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder");
    // The links show that the checks follow symlinks: to-fifo is refused like the fifo, and
    // to-file opens like the file.
    std::filesystem::create_symlink(dir.path() / "fifo", dir.path() / "to-fifo");
    std::filesystem::create_symlink(dir.path() / "file", dir.path() / "to-file");
    struct Case {
        const char* name;
        // A null failure means the case must open.
        const char* failure;  // none: opened
    };
    const Case cases[] = {
        {"file", nullptr},
        {"to-file", nullptr},
        {"fifo", "Not a regular file."},
        {"to-fifo", "Not a regular file."},
        {"folder", "Is a directory (os error 21)"},
        {"missing", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<RegularFile> file = open_regular_file(dir.path() / c.name);
        if (c.failure) {
            ASSERT_FALSE(file.ok());
            EXPECT_EQ(file.error(), c.failure);
        } else {
            ASSERT_TRUE(file.ok()) << file.error();
            EXPECT_TRUE(file->fd);
            // The size is the 12 bytes of "twelve bytes".
            EXPECT_EQ(file->size, 12u);
        }
    }
    // is_special_file follows the link to the fifo and is true for a device, but false for a
    // directory, a regular file and a missing path.
    EXPECT_TRUE(is_special_file(dir.path() / "to-fifo"));
    EXPECT_TRUE(is_special_file("/dev/null"));
    EXPECT_FALSE(is_special_file(dir.path() / "folder"));
    EXPECT_FALSE(is_special_file(dir.path() / "to-file"));
    EXPECT_FALSE(is_special_file(dir.path() / "missing"));

    // A missing path gives success with an empty optional, while a fifo still fails with the usual
    // text, as the last check shows.
    Result<std::optional<RegularFile>> absent =
        open_regular_file_if_present(dir.path() / "missing");
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());
    Result<std::optional<RegularFile>> present = open_regular_file_if_present(dir.path() / "file");
    ASSERT_TRUE(present.ok());
    EXPECT_TRUE(present->has_value());
    EXPECT_EQ(open_regular_file_if_present(dir.path() / "fifo").error(), "Not a regular file.");
}

TEST(StagedFile, IsRemovedUnlessPlacedOrKept) {
    TempDir dir;
    const auto staged_path = dir.path() / ".staged";
    const auto target = dir.path() / "target";
    write_bytes(target, "old");
    {
        // The error side is an error number: a second create on a path that already exists gives
        // EEXIST, so create never takes over an existing file.
        Result<StagedFile, int> dropped = StagedFile::create(staged_path, 0644);
        ASSERT_TRUE(dropped.ok());
        EXPECT_EQ(StagedFile::create(staged_path, 0644).error(), EEXIST);
    }
    // The dropped StagedFile was never placed, so its destructor removed the file.
    EXPECT_FALSE(std::filesystem::exists(staged_path));
    {
        Result<StagedFile, int> placed = StagedFile::create(staged_path, 0644);
        ASSERT_TRUE(placed.ok());
        ASSERT_EQ(::write(placed->fd(), "new", 3), 3);
        // The three bytes written through fd() are synced and then placed over target, replacing
        // "old", after which no staged file is left.
        EXPECT_TRUE(placed->sync().ok());
        EXPECT_TRUE(placed->place(target).ok());
    }
    EXPECT_FALSE(std::filesystem::exists(staged_path));
    EXPECT_EQ(read_bytes(target), "new");
    {
        Result<StagedFile, int> unplaced = StagedFile::create(staged_path, 0644);
        ASSERT_TRUE(unplaced.ok());
        // A failed place leaves the staged file where it is, and it is removed only when the
        // StagedFile goes.
        EXPECT_EQ(unplaced->place(dir.path() / "no-folder" / "target").error(),
                  "No such file or directory (os error 2)");
        EXPECT_TRUE(std::filesystem::exists(staged_path));
    }
    EXPECT_FALSE(std::filesystem::exists(staged_path));
    {
        Result<StagedFile, int> kept = StagedFile::create(staged_path, 0644);
        ASSERT_TRUE(kept.ok());
        // keep makes the file outlive the StagedFile.
        kept->keep();
    }
    EXPECT_TRUE(std::filesystem::exists(staged_path));
}

}  // namespace
}  // namespace plumora
