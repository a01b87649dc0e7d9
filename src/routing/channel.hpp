#pragma once

// An unbounded channel with many senders and one receiver, for the threads
// that wait on requests (not for audio threads: sending takes a lock). Each
// end learns when the other is gone: a send fails once the receiver has been
// dropped, and a receive ends once every sender has been dropped and nothing
// is left.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace plumora {

namespace channel_detail {
template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver = true;
};
}  // namespace channel_detail

template <class T>
class ChannelSender {
public:
    ChannelSender() = default;
    explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) { attach(); }
    ChannelSender(const ChannelSender& o) : s_(o.s_) { attach(); }
    ChannelSender(ChannelSender&& o) noexcept : s_(std::move(o.s_)) {}
    ChannelSender& operator=(ChannelSender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~ChannelSender() { detach(); }

    // False (and `value` is dropped) when the receiver is gone.
    bool send(T value) const {
        if (!s_) return false;
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            if (!s_->receiver) return false;
            s_->queue.push_back(std::move(value));
        }
        s_->ready.notify_one();
        return true;
    }

private:
    void attach() {
        if (!s_) return;
        std::lock_guard<std::mutex> lock(s_->mutex);
        ++s_->senders;
    }
    void detach() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            last = --s_->senders == 0;
        }
        if (last) s_->ready.notify_all();
        s_.reset();
    }
    std::shared_ptr<channel_detail::Shared<T>> s_;
};

template <class T>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() { close(); }

    // Waits for the next value; none once every sender is gone and the queue
    // is empty.
    std::optional<T> recv() {
        if (!s_) return std::nullopt;
        std::unique_lock<std::mutex> lock(s_->mutex);
        s_->ready.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
        if (s_->queue.empty()) return std::nullopt;
        T value = std::move(s_->queue.front());
        s_->queue.pop_front();
        return value;
    }

private:
    void close() {
        if (!s_) return;
        std::deque<T> left;
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            s_->receiver = false;
            left.swap(s_->queue);
        }
        s_.reset();
        // `left` (values never received) is dropped here, outside the lock.
    }
    std::shared_ptr<channel_detail::Shared<T>> s_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

}  // namespace plumora
