// Kills a process in the middle of its commits, again and again (at a random
// point among them, counted in commits, not in time), and reads
// library.json back each time: it must always parse and always be one of the
// committed libraries, never older than the last commit that returned.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>

#include "library/json_read.hpp"
#include "library/records.hpp"
#include "support/core_fixture.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace plumora::testing {
namespace {

// The library after commit n of the child.
Library committed(std::size_t n) {
    Library l;
    for (std::size_t i = 0; i < n; ++i) l.categories.push_back("category " + std::to_string(i));
    l.board_crossfade = static_cast<double>(n % 10);
    return l;
}

// The child's stdout: each line the number of a commit that has returned.
class Announced {
  public:
    explicit Announced(int fd) : fd_(fd) {}

    // Reads until `wanted` commits of this run have been announced or the
    // pipe ends; false on the end.
    bool read_until(std::size_t wanted) {
        while (count_ < wanted) {
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            pending_.append(buf, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                last_ = std::stoul(pending_.substr(0, end));
                pending_.erase(0, end + 1);
                ++count_;
            }
        }
        return true;
    }

    std::size_t count() const { return count_; }
    std::size_t last() const { return last_; }

  private:
    int fd_;
    std::string pending_;
    std::size_t count_ = 0;
    std::size_t last_ = 0;
};

TEST(CommitCrash, LibraryFileSurvivesKillsAmongItsCommits) {
    const TempDir temp("plumora-crash");
    const std::filesystem::path& dir = temp.path();
    std::mt19937 random(12345);
    std::size_t last_returned = 0;
    std::size_t total = 0;
    for (int round = 0; round < 40; ++round) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string child = PLUMORA_CRASH_CHILD;
        const std::string dir_text = dir.string();
        char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(dir_text.c_str()),
                        nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);

        // Killed at a random point among its commits, however fast the
        // machine makes them: once that many have returned.
        const std::size_t kill_after = std::uniform_int_distribution<std::size_t>(1, 40)(random);
        Announced announced(out[0]);
        const bool reached = announced.read_until(kill_after);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        announced.read_until(SIZE_MAX);  // what it printed before the kill
        ::close(out[0]);
        ASSERT_TRUE(reached) << "the child ended after " << announced.count() << " commits";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        total += announced.count();
        last_returned = announced.last();

        ASSERT_TRUE(std::filesystem::exists(dir / "library.json"));
        auto parsed = read_library(read_bytes(dir / "library.json"));
        ASSERT_TRUE(parsed.ok()) << "round " << round << ": " << parsed.error();
        const std::size_t n = parsed.value().categories.size();
        // The commit that was running when the kill came may or may not have
        // reached the disk; every earlier one has.
        EXPECT_TRUE(n == last_returned || n == last_returned + 1) << n << " vs " << last_returned;
        EXPECT_EQ(parsed.value(), committed(n));
        last_returned = n;
    }
    std::cout << total << " commits, 40 kills\n";
}

}  // namespace
}  // namespace plumora::testing
