/*
 * Implements the mixer's two channels over shared heap state. Commands go through a mutex-guarded
 * deque, and each send wakes the receiver's StreamRest. Status goes through a blocking concurrent
 * queue of optional reports. Each channel is made as a pair of ends sharing one object, which
 * lives until its last end goes. Closing works through the alive flags and an end marker: a
 * dropped command receiver makes later sends fail. A dropped status sender enqueues an empty entry
 * that ends the receiver's waits, and a dropped status receiver makes later reports fail. Reports
 * are also rendered here as the positional JSON array of the `playback` event.
 */
#include "mixer/engine_channels.hpp"

#include "base/json_text.hpp"
#include "mixer/engine_channels_internal.hpp"

namespace plumora {

std::string audio_output_unavailable_error() {
    return "Audio output is unavailable. Restart the app after connecting an output device.";
}

// One mutex gives every sender one order of arrival, whichever thread it runs
// on: commands sent one after the other from different threads (the saved
// fades at set-up, then a play from a worker) reach the mixer in that order.
// The mixer only ever try-locks it; a busy lock just leaves the rest of the
// commands for its next callback.
bool EngineCommandSender::send(EngineCommand command) const {
    // A default-made sender has no channel at all.
    if (!channel_) {
        return false;
    }
    {
        std::lock_guard lock(channel_->mutex);
        // Checked under the same lock that close() takes, so no command can enter a queue after
        // the receiver has emptied it.
        if (!channel_->receiver_alive) {
            return false;
        }
        channel_->queue.push_back(std::move(command));
    }
    // After the unlock: a mixer that found the lock busy has left the command
    // for a callback that this wake makes sure comes.
    channel_->rest.wake();
    return true;
}

EngineCommandReceiver& EngineCommandReceiver::operator=(EngineCommandReceiver&& other) noexcept {
    if (this != &other) {
        // The current channel is closed first, so its senders see it gone and its commands are
        // released before this end takes over the other's.
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

EngineCommandReceiver::~EngineCommandReceiver() { close(); }

void EngineCommandReceiver::close() noexcept {
    if (!channel_) {
        return;
    }
    // The commands are swapped out under the lock but destroyed after it, at the end of this
    // function, so the lock is not held while they are freed.
    std::deque<EngineCommand> dropped;
    {
        std::lock_guard lock(channel_->mutex);
        channel_->receiver_alive = false;
        dropped.swap(channel_->queue);
    }
    // Senders keep their own references, and the channel lives until the last of them goes.
    channel_.reset();
}

std::optional<EngineCommand> EngineCommandReceiver::try_receive() noexcept {
    // try_to_lock keeps the callback from waiting on a sender; a busy lock reads as an empty queue
    // for this call.
    std::unique_lock lock(channel_->mutex, std::try_to_lock);
    if (!lock.owns_lock() || channel_->queue.empty()) {
        return std::nullopt;
    }
    std::optional<EngineCommand> command(std::move(channel_->queue.front()));
    channel_->queue.pop_front();
    return command;
}

std::pair<EngineCommandSender, EngineCommandReceiver> make_engine_command_channel() {
    auto channel = std::make_shared<detail::CommandChannel>();
    return {EngineCommandSender(channel), EngineCommandReceiver(channel)};
}

// channel_ is declared before token_, so it is set first and the token is built on its queue.
PlaybackStatusSender::PlaybackStatusSender(std::shared_ptr<detail::StatusChannel> c)
    : channel_(std::move(c)),
      token_(std::make_unique<moodycamel::ProducerToken>(channel_->queue)) {}

PlaybackStatusSender& PlaybackStatusSender::operator=(PlaybackStatusSender&& other) noexcept {
    if (this != &other) {
        // Sends the end marker on the old channel before taking over the other sender's channel
        // and token.
        close();
        channel_ = std::move(other.channel_);
        token_ = std::move(other.token_);
    }
    return *this;
}

PlaybackStatusSender::~PlaybackStatusSender() { close(); }

void PlaybackStatusSender::close() noexcept {
    if (!channel_) {
        return;
    }
    // An empty entry tells the receiver that no report follows.
    channel_->queue.enqueue(*token_, std::nullopt);
    // The token refers into the queue, so it is released before the reference that may free the
    // queue.
    token_.reset();
    channel_.reset();
}

bool PlaybackStatusSender::send(PlaybackStatus status) {
    // The relaxed load is only a hint: a report sent just as the receiver leaves stays in the
    // queue until the channel is freed.
    if (!channel_->receiver_alive.load(std::memory_order_relaxed)) {
        return false;
    }
    // enqueue also answers false when the queue cannot allocate room.
    return channel_->queue.enqueue(*token_, std::optional<PlaybackStatus>(std::move(status)));
}

PlaybackStatusReceiver& PlaybackStatusReceiver::operator=(PlaybackStatusReceiver&& other) noexcept {
    if (this != &other) {
        if (channel_) {
            // Tells the old channel's sender that its reports are no longer received.
            channel_->receiver_alive = false;
        }
        channel_ = std::move(other.channel_);
        closed_ = other.closed_;
    }
    return *this;
}

PlaybackStatusReceiver::~PlaybackStatusReceiver() {
    if (channel_) {
        channel_->receiver_alive = false;
    }
}

std::optional<PlaybackStatus> PlaybackStatusReceiver::receive() {
    // The sender enqueues its end marker once, so a wait after it has been taken would never
    // return.
    if (closed_) {
        return std::nullopt;
    }
    std::optional<PlaybackStatus> item;
    channel_->queue.wait_dequeue(item);
    // An empty entry is the end marker, and it is returned as none.
    if (!item) {
        closed_ = true;
    }
    return item;
}

std::optional<PlaybackStatus> PlaybackStatusReceiver::receive_for(std::int64_t timeout_us,
                                                                  bool& closed) {
    closed = closed_;
    if (closed_) {
        return std::nullopt;
    }
    std::optional<PlaybackStatus> item;
    // A timeout gives none with closed still false, which tells it apart from the end of the
    // channel.
    if (!channel_->queue.wait_dequeue_timed(item, timeout_us)) {
        return std::nullopt;
    }
    if (!item) {
        closed_ = closed = true;
    }
    return item;
}

std::pair<PlaybackStatusSender, PlaybackStatusReceiver> make_playback_status_channel() {
    auto channel = std::make_shared<detail::StatusChannel>();
    return {PlaybackStatusSender(channel), PlaybackStatusReceiver(channel)};
}

// Positional: paused, ids, queue or null, cursor or null, levels, mix peak, fade gain. A playing
// sound "a" with no queue, cursor or levels gives [false,["a"],null,null,[],peak,gain]. cut_short
// is never written.
std::string playback_status_json(const PlaybackStatus& status) {
    std::string out;
    // Room up front, so a short report is built without regrowing the string.
    out.reserve(128);
    out += '[';
    out += status.paused ? "true" : "false";
    out += ",[";
    for (std::size_t i = 0; i < status.ids.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_json_string(out, status.ids[i]);
    }
    out += "],";
    if (status.queue) {
        out += '[';
        // The queue is [number, count, id]; the third of five tracks gives [3,5,"id"].
        out += std::to_string(status.queue->number);
        out += ',';
        out += std::to_string(status.queue->count);
        out += ',';
        append_json_string(out, status.queue->id);
        out += ']';
    } else {
        out += "null";
    }
    out += ',';
    if (status.cursor) {
        out += '[';
        // The cursor is [id, seconds, length], with both numbers in seconds of the trim range.
        append_json_string(out, status.cursor->id);
        out += ',';
        append_json_f64(out, status.cursor->seconds);
        out += ',';
        append_json_f64(out, status.cursor->length);
        out += ']';
    } else {
        out += "null";
    }
    out += ",[";
    for (std::size_t i = 0; i < status.levels.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += '[';
        // Each level is an [id, peak] pair.
        append_json_string(out, status.levels[i].first);
        out += ',';
        append_json_f32(out, status.levels[i].second);
        out += ']';
    }
    out += "],";
    append_json_f32(out, status.mix_peak);
    out += ',';
    append_json_f64(out, status.fade_gain);
    out += ']';
    return out;
}

std::string cut_short_message(std::string_view name) {
    // The name goes between the quotes as given, without escaping, so Kick gives "Kick" stopped:
    // followed by the fixed text.
    std::string text = "\"";
    text += name;
    text += "\" stopped: its sound file was cut short while it played.";
    return text;
}

}  // namespace plumora
