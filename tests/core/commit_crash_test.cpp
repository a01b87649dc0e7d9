// Kills a process in the middle of its commits, again and again, and reads
// library.json back each time: it must always parse and always be one of the
// committed libraries, never older than the last commit that returned.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <random>

#include "library/json_read.hpp"
#include "library/records.hpp"
#include "support/core_fixture.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace plumora::testing {
namespace {

// The library after commit n of the child.
Library committed(std::size_t n) {
    Library l = default_library();
    for (std::size_t i = 0; i < n; ++i) l.categories.push_back("category " + std::to_string(i));
    l.board_crossfade = static_cast<double>(n % 10);
    return l;
}

TEST(CommitCrash, LibraryFileSurvivesKillsAtRandomMoments) {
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

        ::usleep(std::uniform_int_distribution<int>(20'000, 250'000)(random));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

        std::string printed;
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            printed.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) {
            last_returned = std::stoul(line);
            ++total;
        }

        if (!std::filesystem::exists(dir / "library.json")) {
            ASSERT_EQ(last_returned, 0u);
            continue;
        }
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
    EXPECT_GT(total, 100u) << "too few commits to mean anything";
}

}  // namespace
}  // namespace plumora::testing
