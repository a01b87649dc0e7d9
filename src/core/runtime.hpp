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

// Given the failure text of a job that threw; must not throw itself.
using JobFailed = std::function<void(const std::string& text)>;

class ThreadPool {
  public:
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();  // runs what is queued, then joins
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // A job that throws is handed to `failed` with task_failure_text of what
    // it threw, so that whoever waits for it hears why; the worker goes on.
    void submit(std::function<void()> job, JobFailed failed);
    // Waits until nothing is queued or running.
    void wait_idle();

  private:
    struct Job {
        std::function<void()> run;
        JobFailed failed;
    };
    void run();
    std::mutex mutex_;
    std::condition_variable work_, idle_;
    std::deque<Job> jobs_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The runtime's text for a task or blocking job that ended without giving its
// result (it threw, or it was dropped unrun), with what it threw as detail.
std::string task_failure_text(const std::string& detail);

// Inside a catch block: the detail of the exception being handled (its
// what(), when it has one).
std::string current_exception_text();

class AsyncRuntime {
  public:
    AsyncRuntime(std::size_t workers = 0, std::size_t blocking = 0);  // 0: sized by the machine
    ~AsyncRuntime();

    // Starts a task command (or any task) on a worker. A task that throws
    // is answered through `failed` with the runtime's failure text, since
    // it never reached its own answer.
    void spawn(std::function<void()> task, JobFailed failed);

    // Runs `job` on the blocking pool and waits for its result. A job that
    // throws, or is dropped unrun, gives the runtime's failure text instead.
    template <class F>
    auto run_blocking(F&& job) -> Result<std::invoke_result_t<F&>> {
        using T = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(job));
        std::future<T> result = task->get_future();
        // The packaged task keeps what the job threw for get() below.
        blocking_.submit([task] { (*task)(); }, {});
        try {
            return Result<T>(result.get());
        } catch (...) {
            return Result<T>::failure(task_failure_text(current_exception_text()));
        }
    }

    // Waits until no task and no blocking job is queued or running.
    void wait_idle();

  private:
    ThreadPool blocking_;  // declared first: workers may still wait on it while they stop
    ThreadPool workers_;
};

}  // namespace plumora
