/*
 * Fixed-size thread pools that share one mutex-guarded queue, run jobs first in first out, and
 * wake workers through one condition variable and idle waiters through another. A job that throws
 * becomes failure text for its failed callback, and busy_ counts running jobs so wait_idle sees
 * both queued and running work. AsyncRuntime pairs a worker pool for tasks with a separate
 * blocking pool for file work.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <optional>

#include "base/thread_name.hpp"

namespace plumora {

ThreadPool::ThreadPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            name_this_thread("pm-worker");
            run();
        });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so a worker between its predicate check and its wait cannot miss the
        // wake-up.
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> job, JobFailed failed) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(job), std::move(failed)});
    }
    work_.notify_one();
}

void ThreadPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
}

void ThreadPool::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // A worker leaves only once the queue is empty, so the destructor runs every queued
            // job before joining.
            if (jobs_.empty()) return;  // stopping, and everything queued has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
        }
        std::optional<std::string> failure;
        try {
            job.run();
        } catch (...) {
            failure = task_failure_text(current_exception_text());
        }
        // Called outside the lock, so the callback may submit work.
        if (failure && job.failed) job.failed(*failure);
        {
            std::lock_guard lock(mutex_);
            --busy_;
            // Idle means nothing queued and nothing running; a job just popped is counted in
            // busy_, so it is never missed.
            if (jobs_.empty() && busy_ == 0) idle_.notify_all();
        }
    }
}

std::string task_failure_text(const std::string& detail) {
    return "the background task ended without a result: " + detail;
}

std::string current_exception_text() {
    try {
        // Rethrows the exception being handled, so it must be called inside a catch block.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

namespace {
// hardware_concurrency may return 0; it is raised to 2.
std::size_t machine_threads() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

// A machine reporting 16 threads gets 32 blocking threads and 16 workers; one reporting 0 gets 8
// and 4.
AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking)
    : blocking_(blocking ? blocking : std::max<std::size_t>(8, 2 * machine_threads())),
      workers_(workers ? workers : std::max<std::size_t>(4, machine_threads())) {}

AsyncRuntime::~AsyncRuntime() = default;

void AsyncRuntime::spawn(std::function<void()> task, JobFailed failed) {
    workers_.submit(std::move(task), std::move(failed));
}

void AsyncRuntime::wait_idle() {
    // Workers first: a running task may still be adding blocking jobs.
    workers_.wait_idle();
    blocking_.wait_idle();
}

}  // namespace plumora
