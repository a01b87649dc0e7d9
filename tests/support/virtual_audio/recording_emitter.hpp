/*
 * Records each emitted event under a mutex and wakes waiters, so a test thread can block until the
 * code under test has emitted enough events. emit always keeps the event, then reports failure
 * while refuse(true) is in effect. events, payloads and wait_for all read the same list.
 */
#pragma once

// An EventEmitter that keeps every event, for tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "engine/event_emitter.hpp"

namespace plumora {

struct RecordedEvent {
    std::string name;
    std::string payload;
    bool operator==(const RecordedEvent&) const = default;
};

class RecordingEmitter final : public EventEmitter {
  public:
    Status emit(std::string_view event, std::string_view payload) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(RecordedEvent{std::string(event), std::string(payload)});
        }
        // The notify comes after the lock is released, so a woken waiter does not immediately
        // block on it.
        changed_.notify_all();
        if (accept_) return Status();
        return Failure{"The windows are gone."};
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> payloads(std::string_view name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (e.name == name) out.push_back(e.payload);
        }
        return out;
    }
    // Waits until at least `count` events named `name` have been emitted.
    bool wait_for(std::string_view name, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate recounts matching events on each wakeup; the call returns false if the
        // limit passes with the count still short.
        return changed_.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (const auto& e : events_) n += e.name == name;
            return n >= count;
        });
    }
    // Makes emit report failure (the event is still kept).
    void refuse(bool refuse) { accept_ = !refuse; }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    // This is atomic because refuse may be called from the test thread while emit runs on another.
    std::atomic<bool> accept_{true};
};

}  // namespace plumora
