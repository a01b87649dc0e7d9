#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace plumora {
namespace {

TEST(AsyncRuntime, BlockingJobsAnswerTheirResultOrTheRuntimeText) {
    AsyncRuntime runtime(2, 2);
    auto ok = runtime.run_blocking([] { return 41 + 1; });
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), 42);
    auto failed = runtime.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), blocking_task_failure_text("disk gone"));
}

TEST(AsyncRuntime, TasksWaitingOnBlockingJobsDoNotStarveEachOther) {
    // More tasks than workers, each waiting on the blocking pool.
    AsyncRuntime runtime(2, 2);
    std::atomic<int> done{0};
    for (int i = 0; i < 32; ++i)
        runtime.spawn([&, i] {
            auto r = runtime.run_blocking([i] { return i; });
            if (r.ok() && r.value() == i) ++done;
        });
    runtime.wait_idle();
    EXPECT_EQ(done.load(), 32);
}

}  // namespace
}  // namespace plumora
