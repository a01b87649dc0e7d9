#pragma once

// An event-loop thread for the driver, the tests and the benchmarks: it runs
// the tasks posted to it one at a time, in order, as the program's GTK loop
// runs its idle tasks, until it is stopped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace plumora {

class EventLoop {
  public:
    EventLoop() : thread_([this] { run(); }) {}
    ~EventLoop() { stop(); }
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Dropped once the loop has stopped.
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
        changed_.notify_all();
    }

    // Waits until every task posted so far (and what they posted) has run.
    void drain() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return (tasks_.empty() && !running_) || stopping_; });
    }

    // Ends the loop after the task it is running; what is still queued is
    // dropped. Called from any thread but the loop's own.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }

    bool on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
                if (stopping_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
                running_ = true;
            }
            task();
            task = nullptr;  // what it holds goes before the loop looks idle
            {
                std::lock_guard lock(mutex_);
                running_ = false;
                changed_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;  // started last, once the rest is ready
};

}  // namespace plumora
