#pragma once

// The two channels of the mixer. Commands: many senders, one receiver (the
// mixer's callback), unbounded, in one order of arrival for all senders; the
// receiver never waits and never allocates. Status: one sender (the mixer),
// one receiver (the status thread, which waits on it), unbounded; the sender
// never waits.

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/stream_rest.hpp"
#include "playlist/playlist.hpp"
#include "voice/voice.hpp"

namespace plumora {

// The only way to change playback: one message to the mixer, in these kinds.
struct EngineCommand {
    struct Play {
        Voice voice;
        bool exclusive = false;  // not layered: crossfades the board
        double crossfade = 0.0;  // the board crossfade in seconds; read only when exclusive
    };
    struct Seek {
        std::string id;
        double seconds = 0.0;  // from the trim start
    };
    struct StartPlaylist {
        PlaylistPlayer player;
    };
    struct StopPlaylist {};
    struct SkipTrack {
        bool backward = false;
    };
    struct Stop {
        std::string id;
    };
    struct RemoveSounds {
        SoundIdSet ids;
    };
    struct StopAll {};
    struct TogglePause {};
    struct SetVolume {
        float volume = 0.7f;  // 0 to 1
    };
    struct SetLoop {
        bool enabled = false;
    };
    struct Resume {};
    struct SetTransportFade {
        double play = 0.25;
        double pause = 0.25;
    };

    using Kind =
        std::variant<Play, Seek, StartPlaylist, StopPlaylist, SkipTrack, Stop, RemoveSounds,
                     StopAll, TogglePause, SetVolume, SetLoop, Resume, SetTransportFade>;

    template <class T, class = std::enable_if_t<std::is_constructible_v<Kind, T&&>>>
    EngineCommand(T&& kind_) : kind(std::forward<T>(kind_)) {}

    Kind kind;
};

// The mixer's report, the payload of the `playback` event.
struct PlaybackQueueStatus {
    std::uint64_t number = 0;  // the current track, counted from 1
    std::uint64_t count = 0;
    std::string id;

    bool operator==(const PlaybackQueueStatus&) const = default;
};

struct PlaybackCursor {
    std::string id;
    double seconds = 0.0;  // from the trim start
    double length = 0.0;   // of the trim range

    bool operator==(const PlaybackCursor&) const = default;
};

struct PlaybackStatus {
    bool paused = false;
    std::vector<std::string> ids;
    std::optional<PlaybackQueueStatus> queue;
    std::optional<PlaybackCursor> cursor;
    std::vector<std::pair<std::string, float>> levels;
    float mix_peak = 0.0f;
    double fade_gain = 1.0;
    // A sound that stopped because its file was cut short; empty: none. Not
    // part of the `playback` event: it goes out as an `audio-error`.
    std::string cut_short;

    bool operator==(const PlaybackStatus&) const = default;
};

// The `audio-error` text for a sound whose file was cut short while it played.
std::string cut_short_message(std::string_view name);

// The seven-element JSON array of the `playback` event.
std::string playback_status_json(const PlaybackStatus& status);

namespace detail {
struct CommandChannel {
    std::mutex mutex;
    std::deque<EngineCommand> queue;  // guarded by mutex
    bool receiver_alive = true;       // guarded by mutex
    // The receiver's stream rests while nothing plays and nothing is sent.
    StreamRest rest;
};
struct StatusChannel {
    moodycamel::BlockingConcurrentQueue<std::optional<PlaybackStatus>> queue;
    std::atomic<bool> receiver_alive{true};
};
}  // namespace detail

// A sending end of the command channel; copies send into the same channel.
class EngineCommandSender {
  public:
    // Connected to nothing: every send fails.
    EngineCommandSender() = default;

    // Queues the command without waiting for the mixer, and wakes the
    // mixer's stream if it rests. False (and the command is dropped) when the
    // receiving end is gone: the engine did not start, and the caller answers
    // audio_output_unavailable_error().
    bool send(EngineCommand command) const;

  private:
    friend std::pair<EngineCommandSender, class EngineCommandReceiver>
    make_engine_command_channel();
    explicit EngineCommandSender(std::shared_ptr<detail::CommandChannel> c)
        : channel_(std::move(c)) {}
    std::shared_ptr<detail::CommandChannel> channel_;
};

// The one receiving end. Dropping it closes the channel: queued commands are
// released and every later send fails.
class EngineCommandReceiver {
  public:
    EngineCommandReceiver(EngineCommandReceiver&&) noexcept = default;
    EngineCommandReceiver& operator=(EngineCommandReceiver&& other) noexcept;
    EngineCommandReceiver(const EngineCommandReceiver&) = delete;
    EngineCommandReceiver& operator=(const EngineCommandReceiver&) = delete;
    ~EngineCommandReceiver();

    // The oldest waiting command, or none when nothing is waiting or a sender
    // holds the channel at this moment (the command waits for the next call).
    // Never waits, never allocates.
    std::optional<EngineCommand> try_receive() noexcept;

    // The rest of the stream the receiver runs in: the receiver says quiet()
    // on a buffer with nothing to play, and every send wakes it.
    std::shared_ptr<StreamRest> rest() const { return {channel_, &channel_->rest}; }
    void quiet() noexcept { channel_->rest.quiet(); }

  private:
    friend std::pair<EngineCommandSender, EngineCommandReceiver> make_engine_command_channel();
    explicit EngineCommandReceiver(std::shared_ptr<detail::CommandChannel> c)
        : channel_(std::move(c)) {}
    void close() noexcept;
    std::shared_ptr<detail::CommandChannel> channel_;
};

std::pair<EngineCommandSender, EngineCommandReceiver> make_engine_command_channel();

// The mixer's end of the status channel. Dropping it closes the channel.
class PlaybackStatusSender {
  public:
    PlaybackStatusSender(PlaybackStatusSender&&) noexcept = default;
    PlaybackStatusSender& operator=(PlaybackStatusSender&& other) noexcept;
    PlaybackStatusSender(const PlaybackStatusSender&) = delete;
    PlaybackStatusSender& operator=(const PlaybackStatusSender&) = delete;
    ~PlaybackStatusSender();

    // Never waits; false when the status thread is gone (the report is dropped).
    bool send(PlaybackStatus status);

  private:
    friend std::pair<PlaybackStatusSender, class PlaybackStatusReceiver>
    make_playback_status_channel();
    explicit PlaybackStatusSender(std::shared_ptr<detail::StatusChannel> c);
    void close() noexcept;
    std::shared_ptr<detail::StatusChannel> channel_;
    // Declared after channel_, so it goes first: it points into the queue.
    std::unique_ptr<moodycamel::ProducerToken> token_;
};

class PlaybackStatusReceiver {
  public:
    PlaybackStatusReceiver(PlaybackStatusReceiver&&) noexcept = default;
    PlaybackStatusReceiver& operator=(PlaybackStatusReceiver&& other) noexcept;
    PlaybackStatusReceiver(const PlaybackStatusReceiver&) = delete;
    PlaybackStatusReceiver& operator=(const PlaybackStatusReceiver&) = delete;
    ~PlaybackStatusReceiver();

    // Waits for the next report; none once the sender is gone and every
    // report before that has been received.
    std::optional<PlaybackStatus> receive();
    // Like receive, but gives up after `timeout_us` microseconds (for tests):
    // none then, with `closed` left false.
    std::optional<PlaybackStatus> receive_for(std::int64_t timeout_us, bool& closed);

  private:
    friend std::pair<PlaybackStatusSender, PlaybackStatusReceiver> make_playback_status_channel();
    explicit PlaybackStatusReceiver(std::shared_ptr<detail::StatusChannel> c)
        : channel_(std::move(c)) {}
    std::shared_ptr<detail::StatusChannel> channel_;
    bool closed_ = false;
};

std::pair<PlaybackStatusSender, PlaybackStatusReceiver> make_playback_status_channel();

}  // namespace plumora
