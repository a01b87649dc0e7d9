#pragma once

// The async runtime: a pool of workers for the task commands and a separate
// blocking pool for file and device work, so that a worker waiting on a
// blocking job never starves the jobs it waits for.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "core/shell.hpp"

namespace plumora {

class ThreadPool {
  public:
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();  // runs what is queued, then joins
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::function<void()> job);
    // Waits until nothing is queued or running.
    void wait_idle();

  private:
    void run();
    std::mutex mutex_;
    std::condition_variable work_, idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The text a caller gets when a blocking job ends without giving its result
// (it threw, or it was dropped unrun).
std::string blocking_task_failure_text(const std::string& detail);

class AsyncRuntime {
  public:
    AsyncRuntime(std::size_t workers = 0, std::size_t blocking = 0);  // 0: sized by the machine
    ~AsyncRuntime();

    // Starts a task command (or any task) on a worker.
    void spawn(std::function<void()> task);

    // Runs `job` on the blocking pool and waits for its result. A job that
    // throws gives the runtime's failure text instead.
    template <class F>
    auto run_blocking(F&& job) -> Result<std::invoke_result_t<F&>> {
        using T = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(job));
        std::future<T> result = task->get_future();
        blocking_.submit([task] { (*task)(); });
        try {
            return Result<T>(result.get());
        } catch (const std::future_error& e) {
            return Result<T>::failure(blocking_task_failure_text(e.what()));
        } catch (const std::exception& e) {
            return Result<T>::failure(blocking_task_failure_text(e.what()));
        } catch (...) {
            return Result<T>::failure(blocking_task_failure_text("unknown error"));
        }
    }

    // Waits until no task and no blocking job is queued or running.
    void wait_idle();

  private:
    ThreadPool blocking_;  // declared first: workers may still wait on it while they stop
    ThreadPool workers_;
};

}  // namespace plumora
