#include "platform/pulse/pulse_devices.hpp"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/identity.hpp"
#include "base/result.hpp"
#include "platform/pulse/pulse_cable.hpp"
#include "platform/pulse/pulse_devices_internal.hpp"
#include "platform/pulse/pulse_loop.hpp"
#include "platform/pulse/pulse_texts.hpp"

namespace plumora {
namespace {

using pulse::Locked;
using pulse::LoopTimer;

const std::string CLIENT_NAME(PRODUCT_NAME);
// Device latency a soundboard wants: short enough that a pad feels instant,
// long enough that a busy desktop does not underrun.
constexpr pa_usec_t kOutputLatencyUsec = 20000;
// With the short buffer: a stream whose callback reads a queue that already
// holds a cushion (a routed output's ring) only has to ride out its own
// thread's wake-ups. Much less than this and the server's own block (10.7 ms
// on a pipe sink) no longer fits in the stream's queue, and it underruns.
constexpr pa_usec_t kShortOutputLatencyUsec = 16000;
constexpr pa_usec_t kInputFragmentUsec = 10000;
// How long an output that may rest keeps writing silence before it rests:
// longer than its buffer, so that everything it played before the silence
// has reached the server's sink when it stops writing, and long enough that
// a board played in quick succession does not rest between every two pads.
constexpr pa_usec_t kQuietBeforeRestUsec = 250000;

std::string pulse_text(int error) {
    const char* text = pa_strerror(error);
    return text ? text : "Unknown error";
}

constexpr pa_usec_t kServerWaitUsec = static_cast<pa_usec_t>(kServerWaitSeconds) * PA_USEC_PER_SEC;
// How often a stream whose server went away tries to reach it again.
constexpr pa_usec_t kRetryUsec = PA_USEC_PER_SEC;
// How often an output whose server is away runs its callback on the layer's
// own clock, and the most audio one such run covers.
constexpr pa_usec_t kClockTickUsec = 10000;
constexpr pa_usec_t kClockMostUsec = 100000;

// Why talking to the server failed, in the user's words.
std::string connection_failure(pa_context* context, bool timed_out, bool was_ready) {
    if (timed_out) return server_timeout_text();
    const int error = pa_context_errno(context);
    if (error == PA_ERR_TIMEOUT) return server_timeout_text();
    return was_ready ? server_lost_text(pulse_text(error))
                     : server_unreachable_text(pulse_text(error));
}

// What a device looked like when it was listed.
struct DeviceInfo {
    bool output = false;
    std::string pulse_name;
    std::optional<std::string> description;
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::uint32_t index = PA_INVALID_INDEX;
    // A source that monitors a sink: that sink's index.
    std::uint32_t monitor_of = PA_INVALID_INDEX;
    // Carries the mark of the program's own cable.
    bool own_cable = false;
    // A source that records what the program plays.
    bool hears_own_output = false;

    // The name the user knows the device by.
    std::string shown_name() const { return description.value_or(pulse_name); }
};

// Shared by the streams of one host, so that an outage of the server is told
// once, and its end once, however many streams notice.
struct ServerWatch {
    std::mutex mutex;
    bool away = false;

    // True for the first stream that finds the server gone (or back).
    bool change(bool now_away) {
        std::lock_guard lock(mutex);
        if (away == now_away) return false;
        away = now_away;
        return true;
    }
};
using ServerWatchPtr = std::shared_ptr<ServerWatch>;

// A short-lived connection on a plain main loop, for listing devices and
// reading the server's defaults from whatever thread asks. The whole query
// ends within the server wait, however the server behaves.
class Query {
  public:
    Query() : loop_(pa_mainloop_new()), deadline_(pa_rtclock_now() + kServerWaitUsec) {}
    ~Query() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_mainloop_free(loop_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Status connect() {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), CLIENT_NAME.c_str());
        if (!context_) return Failure{server_unreachable_text(pulse_text(PA_ERR_INTERNAL))};
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            return Failure{connection_failure(context_, false, false)};
        }
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return Status::success();
            if (!PA_CONTEXT_IS_GOOD(state) || !iterate()) {
                return Failure{connection_failure(context_, timed_out_, false)};
            }
        }
    }

    // Runs an operation to its end; false when the connection broke or the
    // server did not answer in time.
    bool run(pa_operation* op) {
        if (!op) return false;
        bool ok = true;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (!iterate()) {
                ok = false;
                break;
            }
        }
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    }

    // Why the last run() failed.
    Failure failure() const { return Failure{connection_failure(context_, timed_out_, true)}; }

    pa_context* context() { return context_; }

  private:
    // One round of the loop, waiting no later than the deadline.
    bool iterate() {
        const pa_usec_t now = pa_rtclock_now();
        if (now >= deadline_) {
            timed_out_ = true;
            return false;
        }
        const auto wait = static_cast<int>(std::min<pa_usec_t>(deadline_ - now, kServerWaitUsec));
        return pa_mainloop_prepare(loop_, wait) >= 0 && pa_mainloop_poll(loop_) >= 0 &&
               pa_mainloop_dispatch(loop_) >= 0;
    }

    pa_mainloop* loop_;
    pa_context* context_ = nullptr;
    pa_usec_t deadline_;
    bool timed_out_ = false;
};

std::optional<std::string> description_of(const char* description) {
    if (!description) return std::nullopt;
    return std::string(description);
}

bool has_cable_mark(const pa_proplist* properties) {
    return properties && pa_proplist_contains(properties, kCableMarkProperty) == 1;
}

void collect_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (eol || !info) return;
    auto* out = static_cast<std::vector<DeviceInfo>*>(userdata);
    out->push_back(DeviceInfo{true, info->name, description_of(info->description),
                              info->sample_spec, info->channel_map, info->index, PA_INVALID_INDEX,
                              has_cable_mark(info->proplist)});
}

void collect_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    if (eol || !info) return;
    auto* out = static_cast<std::vector<DeviceInfo>*>(userdata);
    out->push_back(DeviceInfo{false, info->name, description_of(info->description),
                              info->sample_spec, info->channel_map, info->index,
                              info->monitor_of_sink, has_cable_mark(info->proplist)});
}

// The sources of the program's own cable, and the monitors of its sink, are
// what it plays (sinks are listed before sources).
void mark_own_output(std::vector<DeviceInfo>& devices) {
    for (DeviceInfo& source : devices) {
        if (source.output) continue;
        source.hears_own_output =
            source.own_cable ||
            std::any_of(devices.begin(), devices.end(), [&](const DeviceInfo& sink) {
                return sink.output && sink.own_cable && sink.index == source.monitor_of;
            });
    }
}

void collect_default_sink(pa_context*, const pa_server_info* info, void* userdata) {
    auto* out = static_cast<std::optional<std::string>*>(userdata);
    if (info && info->default_sink_name) *out = std::string(info->default_sink_name);
}

void collect_success(pa_stream*, int success, void* userdata) {
    auto* out = static_cast<std::pair<bool, pa_threaded_mainloop*>*>(userdata);
    out->first = success != 0;
    pa_threaded_mainloop_signal(out->second, 0);
}

// One stream with its own connection and main-loop thread. All Pulse calls on
// it happen either on that thread (callbacks, with the loop lock held by the
// loop) or under the loop lock.
//
// The stream object outlives its connection: when the server goes away, an
// output keeps calling its data callback on the layer's own clock (into a
// buffer nobody hears, so that its owner keeps consuming its work), and the
// stream tries every second to reach the server again and to reopen itself
// on the same device.
class PulseStream final : public AudioStream {
  public:
    PulseStream(bool output, OutputDataCallback out, InputDataCallback in,
                StreamErrorCallback error, ServerWatchPtr watch)
        : output_(output),
          out_(std::move(out)),
          in_(std::move(in)),
          error_(std::move(error)),
          watch_(std::move(watch)) {}

    ~PulseStream() override {
        if (rest_) rest_->attach(nullptr, nullptr);
        if (!loop_) {
            if (wake_fd_ >= 0) ::close(wake_fd_);
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        closing_ = true;
        deadline_.reset();
        retry_.reset();
        clock_.reset();
        if (wake_event_) pa_threaded_mainloop_get_api(loop_)->io_free(wake_event_);
        drop_connection();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    Status open(const DeviceInfo& device, const StreamConfig& config, SampleFormat format) {
        device_ = device;
        name_ = !config.name.empty() ? config.name : CLIENT_NAME + (output_ ? " output" : " input");
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return Failure{server_unreachable_text(pulse_text(PA_ERR_INTERNAL))};
        // Named, so that a look at the program's threads tells the main
        // output, the routed outputs and the microphone apart.
        pa_threaded_mainloop_set_name(
            loop_,
            !output_ ? "pm-pulse-in"
                     : (config.buffer == StreamBuffer::Short ? "pm-pulse-route" : "pm-pulse-out"));
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        deadline_ = std::make_unique<LoopTimer>(api, &PulseStream::on_deadline, this);
        retry_ = std::make_unique<LoopTimer>(api, &PulseStream::on_retry, this);
        clock_ = std::make_unique<LoopTimer>(api, &PulseStream::on_clock, this);

        spec_.format = format == SampleFormat::F32 ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
        spec_.rate = config.sample_rate;
        spec_.channels = static_cast<std::uint8_t>(config.channels);
        if (config.channels == 0 || config.channels > PA_CHANNELS_MAX ||
            !pa_sample_spec_valid(&spec_)) {
            return Failure{device_refused_text(device_.shown_name(), pulse_text(PA_ERR_INVALID))};
        }
        frame_bytes_ = pa_frame_size(&spec_);
        if (device.map.channels == config.channels) {
            map_ = device.map;
        } else {
            pa_channel_map_init_extend(&map_, config.channels, PA_CHANNEL_MAP_DEFAULT);
        }
        attr_.maxlength = static_cast<std::uint32_t>(-1);
        attr_.prebuf = static_cast<std::uint32_t>(-1);
        attr_.minreq = static_cast<std::uint32_t>(-1);
        attr_.tlength = static_cast<std::uint32_t>(-1);
        attr_.fragsize = static_cast<std::uint32_t>(-1);
        if (output_) {
            const pa_usec_t latency =
                config.buffer == StreamBuffer::Short ? kShortOutputLatencyUsec : kOutputLatencyUsec;
            attr_.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(latency, &spec_));
            // The outage clock's buffer, at full size from the start.
            clock_buffer_.resize(pa_usec_to_bytes(kClockMostUsec, &spec_) / sizeof(float) + 1);
            if (config.rest) {
                // Written by the producer's wake, read on this stream's loop.
                wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
                if (wake_fd_ < 0) {
                    return Failure{
                        device_refused_text(device_.shown_name(), pulse_text(PA_ERR_INTERNAL))};
                }
                wake_event_ =
                    api->io_new(api, wake_fd_, PA_IO_EVENT_INPUT, &PulseStream::on_wake, this);
                quiet_before_rest_ = pa_usec_to_bytes(kQuietBeforeRestUsec, &spec_);
                rest_ = config.rest;
                rest_->attach(&PulseStream::wake_hook, this);
            }
        } else {
            attr_.fragsize =
                static_cast<std::uint32_t>(pa_usec_to_bytes(kInputFragmentUsec, &spec_));
            scratch_.resize(4096);
        }

        if (pa_threaded_mainloop_start(loop_) < 0) {
            return Failure{server_unreachable_text(pulse_text(PA_ERR_INTERNAL))};
        }
        Locked lock(loop_);
        deadline_->after(kServerWaitUsec);
        if (!connect_context()) return Failure{connection_failure(context_, false, false)};
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state) || timed_out_) {
                return Failure{connection_failure(context_, timed_out_, false)};
            }
            pa_threaded_mainloop_wait(loop_);
        }
        if (!connect_stream()) return stream_failure();
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state) || timed_out_) return stream_failure();
            pa_threaded_mainloop_wait(loop_);
        }
        deadline_->cancel();
        ready_ = true;
        return Status::success();
    }

    Status start() override {
        Locked lock(loop_);
        if (!stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            return Failure{server_lost_text(pulse_text(PA_ERR_CONNECTIONTERMINATED))};
        }
        started_ = true;
        if (output_) {
            std::size_t writable = pa_stream_writable_size(stream_);
            if (writable != static_cast<std::size_t>(-1)) fill(writable);
        }
        pa_operation* op = pa_stream_cork(stream_, 0, &collect_success, &last_success_);
        if (!op) return Failure{connection_failure(context_, false, true)};
        if (!succeeds(op)) return Failure{connection_failure(context_, timed_out_, true)};
        return Status::success();
    }

    std::optional<PulseStreamTiming> timing() {
        Locked lock(loop_);
        if (!stream_) return std::nullopt;
        if (!succeeds(pa_stream_update_timing_info(stream_, &collect_success, &last_success_))) {
            return std::nullopt;
        }
        PulseStreamTiming t;
        t.resting = resting_;
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return std::nullopt;
        t.latency_usec = negative ? 0 : usec;
        if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_)) {
            t.buffer_usec = pa_bytes_to_usec(output_ ? attr->tlength : attr->fragsize, &spec_);
            t.request_usec = pa_bytes_to_usec(output_ ? attr->minreq : attr->fragsize, &spec_);
        }
        return t;
    }

  private:
    // Waits (under the loop lock) for a stream operation whose callback is
    // collect_success on last_success_, at most the server wait; true when the
    // server said it succeeded. False at once when there is no operation.
    bool succeeds(pa_operation* op) {
        last_success_ = {false, loop_};
        if (!op) return false;
        timed_out_ = false;
        deadline_->after(kServerWaitUsec);
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !timed_out_) {
            pa_threaded_mainloop_wait(loop_);
        }
        deadline_->cancel();
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
        return last_success_.first;
    }

    bool connect_context() {
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), CLIENT_NAME.c_str());
        if (!context_) return false;
        pa_context_set_state_callback(context_, &PulseStream::on_context_state, this);
        return pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0;
    }

    bool connect_stream() {
        stream_ = pa_stream_new(context_, name_.c_str(), &spec_, &map_);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
        // Corked until start(), and never moved to another device: when its
        // device goes, the user hears it go and gets told. A stream reopened
        // after an outage plays at once. Its timing is asked for when it is
        // read (timing()): kept up to date, it woke the stream ten times a
        // second for nothing.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    (started_ ? 0 : PA_STREAM_START_CORKED));
        // A reopened stream plays, resting or not before: it rests again
        // once its callback has been quiet long enough.
        resting_ = false;
        quiet_bytes_ = 0;
        if (rest_) rest_->stop_resting();
        pa_buffer_attr attr = attr_;
        if (output_) {
            pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
            return pa_stream_connect_playback(stream_, device_.pulse_name.c_str(), &attr, flags,
                                              nullptr, nullptr) >= 0;
        }
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        return pa_stream_connect_record(stream_, device_.pulse_name.c_str(), &attr, flags) >= 0;
    }

    Failure stream_failure() const {
        if (timed_out_) return Failure{server_timeout_text()};
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            return Failure{connection_failure(context_, false, true)};
        }
        const int error = pa_context_errno(context_);
        if (error == PA_ERR_NOENTITY) return Failure{device_missing_text(device_.shown_name())};
        return Failure{device_refused_text(device_.shown_name(), pulse_text(error))};
    }

    void drop_stream() {
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    void drop_connection() {
        drop_stream();
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }

    // Runs the data callback over `bytes` (whole frames) at `data`.
    void render(void* data, std::size_t bytes) {
        std::visit(
            [&](auto& cb) {
                using Span = typename std::decay_t<decltype(cb)>;
                if constexpr (std::is_same_v<Span, OutputCallbackF32>) {
                    cb(std::span<float>(static_cast<float*>(data), bytes / sizeof(float)));
                } else if constexpr (std::is_same_v<Span, OutputCallbackI16>) {
                    cb(std::span<std::int16_t>(static_cast<std::int16_t*>(data), bytes / 2));
                } else {
                    // Pulse has no unsigned 16-bit samples: flip the top bit
                    // in place to make them signed.
                    auto* samples = static_cast<std::uint16_t*>(data);
                    cb(std::span<std::uint16_t>(samples, bytes / 2));
                    for (std::size_t i = 0; i < bytes / 2; ++i) samples[i] ^= 0x8000u;
                }
            },
            out_);
    }

    // Fills `bytes` of the stream's own buffer through the data callback.
    void fill(std::size_t bytes) {
        while (bytes >= frame_bytes_) {
            void* data = nullptr;
            std::size_t n = bytes;
            if (pa_stream_begin_write(stream_, &data, &n) < 0 || !data) return;
            n -= n % frame_bytes_;
            if (n == 0) {
                pa_stream_cancel_write(stream_);
                return;
            }
            std::uint64_t wakes = 0;
            if (rest_) {
                wakes = rest_->wakes();
                (void)rest_->take_quiet();  // what the outage clock's runs said
            }
            render(data, n);
            if (rest_) note_quiet(n, wakes);
            if (pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            bytes -= n;
        }
        rest_if_quiet();
    }

    // After a buffer of `bytes`: whether its callback had anything to play.
    // `wakes` is what the rest counted before the callback looked.
    void note_quiet(std::size_t bytes, std::uint64_t wakes) {
        if (rest_->take_quiet()) {
            quiet_bytes_ += bytes;
            quiet_wakes_ = wakes;
        } else {
            quiet_bytes_ = 0;
        }
    }

    // Rests the stream once its callback has had nothing to play for long
    // enough and nothing woke it meanwhile: it writes nothing more, the
    // silence it holds plays out, and the server, waiting to prebuffer again,
    // asks it for nothing. The stream stays running (not corked), so that
    // the device is not suspended behind it and wakes no later than before.
    void rest_if_quiet() {
        if (!rest_ || resting_ || away_ || !started_ || !stream_ ||
            quiet_bytes_ < quiet_before_rest_) {
            return;
        }
        quiet_bytes_ = 0;
        resting_ = rest_->rest_unless_woken(quiet_wakes_);
    }

    // The producer has something again: the callback fills the whole room
    // at once, the new sound first, and the server plays it without waiting
    // for a full prebuffer.
    void wake_up() {
        resting_ = false;
        quiet_bytes_ = 0;
        if (!stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return;
        const std::size_t writable = pa_stream_writable_size(stream_);
        if (writable != static_cast<std::size_t>(-1)) fill(writable);
        if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
    }

    // On the producer's thread: never blocks (the counter saturates at
    // worst, and one wake is as good as many).
    static void wake_hook(void* owner) noexcept {
        const std::uint64_t one = 1;
        (void)!::write(static_cast<PulseStream*>(owner)->wake_fd_, &one, sizeof one);
    }

    static void on_wake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                        void* userdata) {
        std::uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
        auto* self = static_cast<PulseStream*>(userdata);
        if (self->resting_ && !self->closing_) self->wake_up();
    }

    void drain_input() {
        while (pa_stream_readable_size(stream_) > 0) {
            const void* data = nullptr;
            std::size_t n = 0;
            if (pa_stream_peek(stream_, &data, &n) < 0 || n == 0) return;
            if (data && started_) deliver(data, n - n % frame_bytes_);
            pa_stream_drop(stream_);
        }
    }

    void deliver(const void* data, std::size_t n) {
        std::visit(
            [&](auto& cb) {
                using Cb = typename std::decay_t<decltype(cb)>;
                if constexpr (std::is_same_v<Cb, InputCallbackF32>) {
                    cb(std::span<const float>(static_cast<const float*>(data), n / sizeof(float)));
                } else if constexpr (std::is_same_v<Cb, InputCallbackI16>) {
                    cb(std::span<const std::int16_t>(static_cast<const std::int16_t*>(data),
                                                     n / 2));
                } else {
                    // The server's buffer is read-only: convert through the scratch
                    // buffer, whole frames at a time.
                    const auto* samples = static_cast<const std::int16_t*>(data);
                    std::size_t total = n / 2;
                    std::size_t chunk = scratch_.size() - scratch_.size() % spec_.channels;
                    for (std::size_t at = 0; at < total; at += chunk) {
                        std::size_t count = std::min(chunk, total - at);
                        for (std::size_t i = 0; i < count; ++i) {
                            scratch_[i] = static_cast<std::uint16_t>(samples[at + i]) ^ 0x8000u;
                        }
                        cb(std::span<const std::uint16_t>(scratch_.data(), count));
                    }
                }
            },
            in_);
    }

    void report(std::string text) {
        if (error_) error_(StreamError{std::move(text)});
    }

    // The connection broke after the stream was open: tell it (once for the
    // whole host), keep the owner's callback running, and try to come back.
    void lose_server() {
        if (away_ || closing_) return;
        away_ = true;
        if (watch_->change(true)) report(server_gone_text());
        start_clock();
        retry_->after(0);
    }

    void start_clock() {
        if (!output_ || !started_ || clocked_) return;
        clocked_ = true;
        clock_started_ = pa_rtclock_now();
        clock_frames_ = 0;
        clock_->after(kClockTickUsec);
    }

    static void on_clock(void* owner) {
        auto* self = static_cast<PulseStream*>(owner);
        if (!self->clocked_) return;
        const auto due = static_cast<std::uint64_t>((pa_rtclock_now() - self->clock_started_) *
                                                    self->spec_.rate / PA_USEC_PER_SEC);
        const std::size_t most = self->clock_buffer_.size() * sizeof(float) / self->frame_bytes_;
        // A loop that fell far behind skips what it cannot catch up on.
        if (due > self->clock_frames_ + most) self->clock_frames_ = due - most;
        while (self->clock_frames_ < due) {
            const std::size_t frames =
                static_cast<std::size_t>(std::min<std::uint64_t>(due - self->clock_frames_, most));
            self->render(self->clock_buffer_.data(), frames * self->frame_bytes_);
            self->clock_frames_ += frames;
        }
        self->clock_->after(kClockTickUsec);
    }

    void stop_clock() {
        clocked_ = false;
        clock_->cancel();
    }

    // Every second while the server is away: a new connection. While only
    // the device is away: another look for it on the same connection.
    static void on_retry(void* owner) {
        auto* self = static_cast<PulseStream*>(owner);
        if (self->closing_) return;
        if (self->away_) {
            self->drop_connection();
            if (!self->connect_context()) {
                self->drop_connection();
                self->retry_->after(kRetryUsec);
            }
        } else if (self->removed_) {
            self->look_for_device();
        }
    }

    // Lists the devices of the stream's side for one of the same name: a
    // device unplugged and plugged in again, or one the restarted server
    // made again, may come back under another sink or source name. The one
    // of the name it had is taken when it is there.
    void look_for_device() {
        drop_stream();
        found_ = Found::None;
        pa_operation* op =
            output_
                ? pa_context_get_sink_info_list(context_, &PulseStream::on_sink_listed, this)
                : pa_context_get_source_info_list(context_, &PulseStream::on_source_listed, this);
        if (!op) return retry_->after(kRetryUsec);
        pa_operation_unref(op);
    }

    void note_listed(const char* pulse_name, const char* description) {
        if (!pulse_name || found_ == Found::Same) return;
        const std::string shown = description ? description : pulse_name;
        if (shown != device_.shown_name()) return;
        if (pulse_name == device_.pulse_name) {
            found_ = Found::Same;
        } else if (found_ == Found::None) {
            found_ = Found::Named;
            found_name_ = pulse_name;
        }
    }

    static void on_sink_listed(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (!eol && info) return self->note_listed(info->name, info->description);
        if (eol) self->device_listed(eol > 0);
    }

    static void on_source_listed(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (!eol && info) return self->note_listed(info->name, info->description);
        if (eol) self->device_listed(eol > 0);
    }

    // The stream opens again on what was found (its state callback tells
    // whether it plays); with nothing found, the next look is in a second.
    void device_listed(bool ok) {
        if (closing_ || (!away_ && !removed_)) return;
        if (ok && found_ == Found::Named) device_.pulse_name = found_name_;
        if (ok && found_ != Found::None && connect_stream()) return;
        drop_stream();
        retry_->after(kRetryUsec);
    }

    // A reopened stream plays: the outage, or the device's absence, is over.
    void come_back() {
        stop_clock();
        if (away_) {
            away_ = false;
            removed_ = false;
            if (watch_->change(false)) report(server_back_text());
        } else if (removed_) {
            removed_ = false;
            report(device_back_text(device_.shown_name(), output_));
        }
    }

    static void on_deadline(void* owner) {
        auto* self = static_cast<PulseStream*>(owner);
        self->timed_out_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_context_state(pa_context* context, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (self->away_) {
            if (state == PA_CONTEXT_READY && !self->stream_) {
                self->look_for_device();
            } else if (!PA_CONTEXT_IS_GOOD(state)) {
                self->retry_->after(kRetryUsec);
            }
        } else if (!PA_CONTEXT_IS_GOOD(state) && self->ready_) {
            self->lose_server();
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_stream_state(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (self->away_) {
            if (state == PA_STREAM_READY) {
                self->come_back();
            } else if (!PA_STREAM_IS_GOOD(state) &&
                       PA_CONTEXT_IS_GOOD(pa_context_get_state(self->context_))) {
                // The server is back but the device is not (yet).
                self->retry_->after(kRetryUsec);
            }
        } else if (self->removed_) {
            if (state == PA_STREAM_READY) {
                self->come_back();
            } else if (!PA_STREAM_IS_GOOD(state)) {
                // Listed, but gone again before the stream opened on it.
                self->retry_->after(kRetryUsec);
            }
        } else if (!PA_STREAM_IS_GOOD(state) && self->ready_ &&
                   PA_CONTEXT_IS_GOOD(pa_context_get_state(self->context_))) {
            // The device went while the server stayed: the stream stays
            // silent, its owner's callback keeps running, and every second
            // the stream looks for a device of the same name, told once
            // when it goes and once when it is back.
            self->removed_ = true;
            self->report(device_removed_text(self->device_.shown_name()));
            self->start_clock();
            self->retry_->after(kRetryUsec);
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_write(pa_stream*, std::size_t bytes, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (self->started_ && !self->resting_) self->fill(bytes);
    }

    static void on_read(pa_stream*, std::size_t, void* userdata) {
        static_cast<PulseStream*>(userdata)->drain_input();
    }

    bool output_;
    OutputDataCallback out_;
    InputDataCallback in_;
    StreamErrorCallback error_;
    ServerWatchPtr watch_;
    DeviceInfo device_;
    std::string name_;  // the stream's role, as the desktop's mixer shows it
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::unique_ptr<LoopTimer> deadline_, retry_, clock_;
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    pa_buffer_attr attr_{};
    std::pair<bool, pa_threaded_mainloop*> last_success_{false, nullptr};
    std::size_t frame_bytes_ = 1;
    bool ready_ = false;
    bool started_ = false;
    bool closing_ = false;
    bool timed_out_ = false;
    bool away_ = false;
    bool removed_ = false;
    // What the last look for the device found: the device of the same sink
    // or source name, another one of its shown name (found_name_), or none.
    enum class Found { None, Same, Named } found_ = Found::None;
    std::string found_name_;
    bool clocked_ = false;
    pa_usec_t clock_started_ = 0;
    std::uint64_t clock_frames_ = 0;
    std::vector<float> clock_buffer_;
    std::vector<std::uint16_t> scratch_;
    // Resting: the producer's wake reaches the loop through wake_fd_.
    std::shared_ptr<StreamRest> rest_;
    int wake_fd_ = -1;
    pa_io_event* wake_event_ = nullptr;
    bool resting_ = false;  // writing nothing until the next wake
    std::size_t quiet_bytes_ = 0;
    std::size_t quiet_before_rest_ = 0;
    std::uint64_t quiet_wakes_ = 0;
};

class PulseDevice final : public AudioDevice {
  public:
    PulseDevice(DeviceInfo info, ServerWatchPtr watch)
        : info_(std::move(info)), watch_(std::move(watch)) {}

    std::optional<std::string> name() const override { return info_.description; }
    bool is_output() const override { return info_.output; }
    bool is_input() const override { return !info_.output; }
    bool hears_own_output() const override { return info_.hears_own_output; }

    Result<DeviceConfig> default_output_config() const override {
        if (!info_.output) return Failure{device_side_text(info_.shown_name(), true)};
        return config();
    }
    Result<DeviceConfig> default_input_config() const override {
        if (info_.output) return Failure{device_side_text(info_.shown_name(), false)};
        return config();
    }

    Result<AudioStreamPtr> build_output_stream(const StreamConfig& config, OutputDataCallback data,
                                               StreamErrorCallback error) override {
        if (!info_.output) return Failure{device_side_text(info_.shown_name(), true)};
        SampleFormat format = callback_format(data);
        auto stream = std::make_unique<PulseStream>(true, std::move(data), InputDataCallback{},
                                                    std::move(error), watch_);
        Status opened = stream->open(info_, config, format);
        if (opened.failed()) return Failure{opened.error()};
        return AudioStreamPtr(std::move(stream));
    }

    Result<AudioStreamPtr> build_input_stream(const StreamConfig& config, InputDataCallback data,
                                              StreamErrorCallback error) override {
        if (info_.output) return Failure{device_side_text(info_.shown_name(), false)};
        SampleFormat format = callback_format(data);
        auto stream = std::make_unique<PulseStream>(false, OutputDataCallback{}, std::move(data),
                                                    std::move(error), watch_);
        Status opened = stream->open(info_, config, format);
        if (opened.failed()) return Failure{opened.error()};
        return AudioStreamPtr(std::move(stream));
    }

  private:
    // The server converts whatever a client sends to the device's own sample
    // format, so every stream is offered in float at the device's own rate and
    // channel count: no conversion on our side, and no device refused for its
    // format (s24le, s32le and the like are what most sound cards report).
    DeviceConfig config() const {
        return DeviceConfig{info_.spec.rate, info_.spec.channels, SampleFormat::F32};
    }

    DeviceInfo info_;
    ServerWatchPtr watch_;
};

class PulseHost final : public AudioHost {
  public:
    Result<std::vector<AudioDevicePtr>> devices() override {
        Query query;
        if (Status st = query.connect(); st.failed()) return Failure{st.error()};
        std::vector<DeviceInfo> infos;
        if (!query.run(pa_context_get_sink_info_list(query.context(), &collect_sink, &infos)) ||
            !query.run(pa_context_get_source_info_list(query.context(), &collect_source, &infos))) {
            return query.failure();
        }
        mark_own_output(infos);
        std::vector<AudioDevicePtr> out;
        out.reserve(infos.size());
        for (DeviceInfo& info : infos)
            out.push_back(std::make_shared<PulseDevice>(std::move(info), watch_));
        return out;
    }

    AudioDevicePtr default_output_device() override {
        Query query;
        if (query.connect().failed()) return nullptr;
        std::optional<std::string> sink;
        if (!query.run(pa_context_get_server_info(query.context(), &collect_default_sink, &sink)) ||
            !sink) {
            return nullptr;
        }
        std::vector<DeviceInfo> infos;
        if (!query.run(pa_context_get_sink_info_by_name(query.context(), sink->c_str(),
                                                        &collect_sink, &infos)) ||
            infos.empty()) {
            return nullptr;
        }
        return std::make_shared<PulseDevice>(std::move(infos.front()), watch_);
    }

  private:
    ServerWatchPtr watch_ = std::make_shared<ServerWatch>();
};

}  // namespace

AudioHostPtr make_pulse_host() { return std::make_shared<PulseHost>(); }

std::optional<PulseStreamTiming> pulse_stream_timing(AudioStream& stream) {
    auto* pulse = dynamic_cast<PulseStream*>(&stream);
    if (!pulse) return std::nullopt;
    return pulse->timing();
}

}  // namespace plumora
