#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace plumora {

// An unbounded multi-producer, single-consumer channel. It is closed for the
// receiver once every Sender is gone and the queue is drained, and closed for
// senders once the Receiver is gone.
namespace channel_detail {
template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    // Run under the mutex after each value is queued (see Receiver::on_send).
    std::function<void()> on_send;
};
}  // namespace channel_detail

enum class RecvStatus { Value, Empty, Closed };

template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone (or this sender is empty); the value is
    // then dropped.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
            if (state_->on_send) state_->on_send();
        }
        state_->ready.notify_one();
        return true;
    }

  private:
    void release() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // A receiver that waits on something else than the channel (a socket)
    // is woken by `hook`, run on the sender's thread as each value is queued;
    // it must be quick and never send on this channel.
    void on_send(std::function<void()> hook) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->on_send = std::move(hook);
    }

    // Takes one value without waiting.
    RecvStatus try_recv(T& out) {
        if (!state_) return RecvStatus::Closed;
        std::lock_guard lock(state_->mutex);
        if (!state_->queue.empty()) {
            out = std::move(state_->queue.front());
            state_->queue.pop_front();
            return RecvStatus::Value;
        }
        return state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
    }

    // Waits for the next value; none once every sender is gone and the queue
    // is empty.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    // Waits until a value is queued, the channel closes or the time is up.
    template <class Rep, class Period>
    void wait_for(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout,
                               [&] { return !state_->queue.empty() || state_->senders == 0; });
    }

  private:
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
        // Values are destroyed outside the lock: they may hold ends of other
        // channels whose destructors wake their own peers.
    }
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// A channel for exactly one value. The receiver learns when the sender is
// dropped without sending.
namespace oneshot_detail {
template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
};
}  // namespace oneshot_detail

template <class T>
class OneShotSender {
  public:
    OneShotSender() = default;
    explicit OneShotSender(std::shared_ptr<oneshot_detail::State<T>> state)
        : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneShotSender() { release(); }

    // Sends the value and uses up this sender; false when the receiver is gone.
    bool send(T value) {
        if (!state_) return false;
        bool delivered;
        {
            std::lock_guard lock(state_->mutex);
            delivered = state_->receiver_alive;
            if (delivered) state_->value = std::move(value);
            state_->sender_alive = false;
        }
        state_->ready.notify_all();
        state_.reset();
        return delivered;
    }

  private:
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
        }
        state_->ready.notify_all();
        state_.reset();
    }
    std::shared_ptr<oneshot_detail::State<T>> state_;
};

template <class T>
class OneShotReceiver {
  public:
    OneShotReceiver() = default;
    explicit OneShotReceiver(std::shared_ptr<oneshot_detail::State<T>> state)
        : state_(std::move(state)) {}
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&&) = delete;
    ~OneShotReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
    }

    // Blocks until the value arrives; nothing when the sender was dropped
    // without sending.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock,
                           [&] { return state_->value.has_value() || !state_->sender_alive; });
        return std::move(state_->value);
    }

  private:
    std::shared_ptr<oneshot_detail::State<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<oneshot_detail::State<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

inline constexpr std::string_view CLOSED_SEND_MESSAGE = "sending on a closed channel";
inline constexpr std::string_view CLOSED_REPLY_MESSAGE = "receiving on a closed channel";

// Sends the request that `make(reply)` builds around a reply of its own and
// blocks until the receiving thread answers it: its answer, CLOSED_SEND_MESSAGE
// when the receiver is gone, CLOSED_REPLY_MESSAGE when the request was dropped
// unanswered. Never from an audio thread.
template <class Request, class Make>
Status ask(const Sender<Request>& sender, Make&& make) {
    auto [reply, answer] = make_oneshot<Status>();
    if (!sender.send(std::forward<Make>(make)(std::move(reply))))
        return Failure{std::string(CLOSED_SEND_MESSAGE)};
    std::optional<Status> got = answer.recv();
    if (!got) return Failure{std::string(CLOSED_REPLY_MESSAGE)};
    return std::move(*got);
}

}  // namespace plumora
