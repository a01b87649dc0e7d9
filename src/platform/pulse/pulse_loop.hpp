#pragma once

// Pieces the PulseAudio layer's classes share around a threaded main loop.

#include <pulse/pulseaudio.h>

namespace plumora::pulse {

// Holds a threaded main loop's lock for its scope.
struct Locked {
    explicit Locked(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    pa_threaded_mainloop* loop;
};

// A one-shot timer on a main loop: `fire(owner)` runs on the loop's thread,
// with the loop lock held, and may arm the timer again. Armed, cancelled and
// dropped only under the loop lock.
class LoopTimer {
  public:
    using Fire = void (*)(void* owner);
    LoopTimer(pa_mainloop_api* api, Fire fire, void* owner)
        : api_(api), fire_(fire), owner_(owner) {}
    ~LoopTimer() { cancel(); }
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    void after(pa_usec_t usec) {
        timeval tv;
        pa_timeval_add(pa_gettimeofday(&tv), usec);
        if (event_) {
            api_->time_restart(event_, &tv);
        } else {
            event_ = api_->time_new(api_, &tv, &LoopTimer::on_time, this);
        }
    }
    void cancel() {
        if (event_) api_->time_free(event_);
        event_ = nullptr;
    }

  private:
    // The loop disarms a time event as it fires it.
    static void on_time(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* self = static_cast<LoopTimer*>(userdata);
        self->fire_(self->owner_);
    }

    pa_mainloop_api* api_;
    Fire fire_;
    void* owner_;
    pa_time_event* event_ = nullptr;
};

}  // namespace plumora::pulse
