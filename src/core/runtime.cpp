#include "core/runtime.hpp"

#include <algorithm>

namespace plumora {

ThreadPool::ThreadPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    work_.notify_one();
}

void ThreadPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
}

void ThreadPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and everything queued has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
        }
        try {
            job();
        } catch (...) {
            // A task reports its own failures; one that escapes must not take
            // the worker down with it.
        }
        {
            std::lock_guard lock(mutex_);
            --busy_;
            if (jobs_.empty() && busy_ == 0) idle_.notify_all();
        }
    }
}

std::string blocking_task_failure_text(const std::string& detail) {
    return "the background task ended without a result: " + detail;
}

namespace {
std::size_t machine_threads() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking)
    : blocking_(blocking ? blocking : std::max<std::size_t>(8, 2 * machine_threads())),
      workers_(workers ? workers : std::max<std::size_t>(4, machine_threads())) {}

AsyncRuntime::~AsyncRuntime() = default;

void AsyncRuntime::spawn(std::function<void()> task) { workers_.submit(std::move(task)); }

void AsyncRuntime::wait_idle() {
    workers_.wait_idle();
    blocking_.wait_idle();
}

}  // namespace plumora
