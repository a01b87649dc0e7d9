#pragma once

// Holds locks on another thread for as long as it lives, so that the code
// under test meets locks that are really busy (and would hang if it waited).

#include <future>
#include <mutex>
#include <thread>

namespace plumora::testing {

class HeldElsewhere {
  public:
    template <class... Locks>
    explicit HeldElsewhere(Locks&... locks) {
        std::promise<void> locked;
        auto is_locked = locked.get_future();
        holder_ = std::thread([&locked, this, &locks...] {
            std::scoped_lock all(locks...);
            locked.set_value();
            release_.get_future().wait();
        });
        is_locked.wait();
    }
    ~HeldElsewhere() {
        release_.set_value();
        holder_.join();
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

  private:
    std::promise<void> release_;
    std::thread holder_;
};

}  // namespace plumora::testing
