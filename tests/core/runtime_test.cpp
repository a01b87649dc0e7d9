/*
 * Exercises AsyncRuntime through its two ways in. run_blocking returns a result holding either the
 * job's value or task_failure_text of what it threw. spawn hands that same text to its second
 * callback when a task throws. The last test nests run_blocking inside spawned tasks and joins
 * them all with wait_idle.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

namespace plumora {
namespace {

TEST(AsyncRuntime, BlockingJobsAnswerTheirResultOrTheRuntimeText) {
    AsyncRuntime runtime(2, 2);
    auto ok = runtime.run_blocking([] { return 41 + 1; });
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), 42);
    auto failed = runtime.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), task_failure_text("disk gone"));
    // A thrown value that is not a std::exception still fails the job, with the fixed
    // unknown-error text.
    auto odd = runtime.run_blocking([]() -> int { throw 7; });
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), task_failure_text("unknown error"));
}

TEST(AsyncRuntime, ATaskThatThrowsIsAnsweredWithWhatItThrew) {
    AsyncRuntime runtime(1, 1);
    std::promise<std::string> answer;
    runtime.spawn([]() { throw std::runtime_error("device vanished"); },
                  [&](const std::string& text) { answer.set_value(text); });
    EXPECT_EQ(answer.get_future().get(), task_failure_text("device vanished"));
    // The worker is still there for the next task.
    std::promise<int> next;
    runtime.spawn([&] { next.set_value(1); }, {});
    EXPECT_EQ(next.get_future().get(), 1);
}

TEST(AsyncRuntime, TasksWaitingOnBlockingJobsDoNotStarveEachOther) {
    // More tasks than workers, each waiting on the blocking pool.
    AsyncRuntime runtime(2, 2);
    std::atomic<int> done{0};
    // There are 32 tasks on 2 workers, and each waits on its own blocking job. The count reaching
    // 32 shows every nested job ran and answered its own index.
    for (int i = 0; i < 32; ++i)
        runtime.spawn(
            [&, i] {
                auto r = runtime.run_blocking([i] { return i; });
                if (r.ok() && r.value() == i) ++done;
            },
            {});
    runtime.wait_idle();
    EXPECT_EQ(done.load(), 32);
}

}  // namespace
}  // namespace plumora
